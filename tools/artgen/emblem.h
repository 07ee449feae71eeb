// The application emblem: the background art's figure, staff, sun and mesa on
// a rounded tile of its sky, drawn anew at each size so it stays legible down
// to 16 px; and the .ico that carries it.
#ifndef TOOLS_ARTGEN_EMBLEM_H_
#define TOOLS_ARTGEN_EMBLEM_H_

#include <string>
#include <vector>

namespace artgen {

// The icon sizes Windows asks for across its scale factors and views.
inline const std::vector<int> kIconSizes = {16, 20, 24, 32, 40, 48, 64, 256};

// An .ico with one image per size: 32-bit DIBs with their mask, and the 256 px
// image PNG-compressed, as Windows reads it from Vista on.
bool WriteIcon(const std::string& path, const std::vector<int>& sizes, std::string* error);

// A PNG showing every size side by side at 1:1 on the launcher's dark panel
// colour, to judge the small sizes by eye.
bool WriteIconPreview(const std::string& path, const std::vector<int>& sizes, std::string* error);

}  // namespace artgen

#endif  // TOOLS_ARTGEN_EMBLEM_H_
