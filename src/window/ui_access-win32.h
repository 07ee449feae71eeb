// Screen readers and the launcher's drawn controls: each answers for itself
// what it is (ui_access-win32.cc).
#ifndef WINDOW_UI_ACCESS_WIN32_H_
#define WINDOW_UI_ACCESS_WIN32_H_

#include <windows.h>

namespace window {

enum accessRole { accessPushButton, accessCheckBox, accessStaticText };

// Answers a WM_GETOBJECT for the control's client area: true with *result
// set when it did; false leaves the message to the control's own procedure.
bool answerGetObject(HWND hwnd, accessRole role, WPARAM wp, LPARAM lp, LRESULT* result);

}  // namespace window

#endif  // WINDOW_UI_ACCESS_WIN32_H_
