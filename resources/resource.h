// Resource ids of the module, shared by the resource script and the code that loads them.
#pragma once

// Overlay images, 32x32: the cursor, then the five click rings from smallest to largest.
#define IDI_CURSOR 101
#define IDI_CLICK1 102
#define IDI_CLICK2 103
#define IDI_CLICK3 104
#define IDI_CLICK4 105
#define IDI_CLICK5 106

// The capture device's property page and its controls.
#define IDD_DEVICE_PAGE 200
#define IDC_REGION_MONITOR 201
#define IDC_MONITOR 202
#define IDC_REGION_RECT 203
#define IDC_RECT 204
#define IDC_WIDTH 205
#define IDC_HEIGHT 206
#define IDC_RATE 207
#define IDC_PIXEL_FORMAT 208
#define IDC_CURSOR 209
#define IDC_CLICKS 210
#define IDC_STATUS 211
