// Where the tool is built without FreeType and fontconfig (Windows): no installed font is
// asked, so a Linux package carries only the built-in Latin-1 fonts and the build's warnings
// name every character above U+00FF that will show as '?'. Windows packages use the system's
// fonts and need none.
#include "../glyph_sets.h"

namespace ovse {

struct FontChoice::Impl {
  std::vector<Font> fonts;
};

FontChoice::FontChoice() : impl_(std::make_unique<Impl>()) {}
FontChoice::~FontChoice() = default;
int FontChoice::FontFor(char32_t) const { return -1; }
const std::vector<FontChoice::Font>& FontChoice::Fonts() const { return impl_->fonts; }

GlyphSets RenderGlyphSets(const FontChoice&, const std::vector<char32_t>&) { return {}; }

}  // namespace ovse
