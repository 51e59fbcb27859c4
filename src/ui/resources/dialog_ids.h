// Resource and control identifiers shared by dialogs.rc and the Win32 window.
#pragma once

#define ZYT_DIALOG_PROGRESS 129
#define ZYT_DIALOG_UPDATE_OFFER 130
#define ZYT_DIALOG_SELF_UPDATED 131
#define ZYT_CONTROL_PROGRESS_BAR 1000
#define ZYT_CONTROL_CHANGELOG_LINK 1001
#define ZYT_CONTROL_CHANGELOG_TEXT 1002
