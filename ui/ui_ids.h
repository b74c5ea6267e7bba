/* Control identifiers of the install dialog "INSTALL_DLG" and of the
   browser template 1537. Plain defines: the resource script includes this. */
#ifndef TOVI_UI_IDS_H
#define TOVI_UI_IDS_H

#define IDC_WELCOME 102
#define IDC_INTRO 103
#define IDC_DEST_FRAME 104
#define IDC_DEST_DIR 105
#define IDC_BROWSE 106
#define IDC_HINT_BROWSE 107
#define IDC_HINT_BACKUPS 108
#define IDC_MAKE_BACKUPS 109
#define IDC_HINT_ICONS 110
#define IDC_ADD_ICONS 111
#define IDC_HINT_INSTALL 112
#define IDC_STATUS 113
#define IDC_OVERALL_LABEL 114
#define IDC_OVERALL_BAR 115
#define IDC_FILE_BAR 116
#define IDC_LICENSE_NOTE 117
#define IDC_NOTICE 118
#define IDC_ICON_SPOT 119

/* The browser's own edit box; the browser is a separate template, so its
   id may repeat one of the install dialog's. */
#define IDC_SUGGESTED_DIR 102
#define IDD_BROWSER 1537

/* Icon resources: 1 for the main window's class, 2 drawn in the dialog. */
#define IDI_MAIN 1
#define IDI_DIALOG 2

/* The product notice under the progress bars: three centred lines, set by
   the template and again when the dialog opens. */
#define NOTICE_TEXT \
  "Tovi 5.5 32bit Installer\n(c) 1996-1998 The Tovi Team\nAll rights reserved."

#endif
