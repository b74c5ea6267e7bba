// Control ids of the probe's dialog (the installer's numbers, on purpose).
#pragma once
#define IDC_PROBE_DIR 105
#define IDC_PROBE_ASK 106
#define IDC_PROBE_KEEP 109
#define IDC_PROBE_STATUS 113
#define IDC_PROBE_VERSION 120
#define IDC_PROBE_LIST 121
#define IDC_PROBE_COMBO 122
