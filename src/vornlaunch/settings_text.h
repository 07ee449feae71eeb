// launcher.ini as editors save it: UTF-8 with or without a byte-order mark,
// UTF-16 with one (Notepad's "Unicode"), and on Windows the ANSI code page
// of older editors.
#ifndef VORNLAUNCH_SETTINGS_TEXT_H_
#define VORNLAUNCH_SETTINGS_TEXT_H_

#include <string>
#include <string_view>

#include "support/linereader.h"

namespace vornlaunch {

// The file's bytes from `raw` as UTF-8: a UTF-8 mark dropped, UTF-16 of
// either byte order after its mark converted. Other bytes pass unchanged.
support::LineReader::ReadFn settingsBytes(support::LineReader::ReadFn raw);

// One line as UTF-8 text: itself when it is UTF-8, else read in the ANSI
// code page where the system has one. False when it cannot be read as text.
bool settingsLine(std::string_view raw, std::string* line);

}  // namespace vornlaunch

#endif  // VORNLAUNCH_SETTINGS_TEXT_H_
