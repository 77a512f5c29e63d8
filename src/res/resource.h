// Resource and control ids, shared by the resource script and the code.
#pragma once

#define IDS_APP_TITLE 103
#define IDM_ABOUT 104
#define IDM_EXIT 105
#define IDI_QRNDEC 107
#define IDC_QRNDEC 109
#define IDD_PROGRESS 129
#define IDR_ANIMATION 130

#define IDC_STATUS 1000
#define IDC_TOTAL_BAR 1001
#define IDC_FILE_BAR 1002
#define IDC_ANIMATION 1006
