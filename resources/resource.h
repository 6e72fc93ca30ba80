// Resource ids of the module, shared by the resource script and the code that loads them.
#pragma once

// Overlay images, 32x32: the cursor, then the five click rings from smallest to largest.
#define IDI_CURSOR 101
#define IDI_CLICK1 102
#define IDI_CLICK2 103
#define IDI_CLICK3 104
#define IDI_CLICK4 105
#define IDI_CLICK5 106

// The capture device's property page and its controls. The four region choices
// keep consecutive ids: CheckRadioButton sets a range of them.
#define IDD_DEVICE_PAGE 200
#define IDC_REGION_MONITOR 201
#define IDC_REGION_RECT 202
#define IDC_REGION_FOLLOW 203
#define IDC_REGION_WINDOW 204
#define IDC_MONITOR 205
#define IDC_RECT 206
#define IDC_FOLLOW 207
#define IDC_WINDOW 208
#define IDC_WINDOW_CLIENT 209
#define IDC_WINDOW_WHOLE 210
#define IDC_WIDTH 211
#define IDC_HEIGHT 212
#define IDC_RATE 213
#define IDC_PIXEL_FORMAT 214
#define IDC_CURSOR 215
#define IDC_CLICKS 216
#define IDC_STATUS 217
#define IDC_ROUTE 218
#define IDC_WINDOW_COVERED 230
