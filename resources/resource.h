// Resource ids of the module, shared by the resource script and the code that loads them.
#pragma once

// Overlay images, 32x32: the cursor, then the five click rings from smallest to largest.
#define IDI_CURSOR 101
#define IDI_CLICK1 102
#define IDI_CLICK2 103
#define IDI_CLICK3 104
#define IDI_CLICK4 105
#define IDI_CLICK5 106
