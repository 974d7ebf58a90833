#pragma once

#include <QFont>
#include <QString>

#include <optional>

// Fonts for the texts that come from outside (names, paths, messages). Qt 6.4 picks a font for
// each character by itself, down the system's fallback list, where text fonts with a black
// heart or a combining keycap come before the colour emoji font: an emoji sequence was then
// drawn in pieces, or a keycap over the next letters. The colour emoji font, where one is
// installed, is therefore put right after the interface's own family.
namespace DrawingFonts {

// The installed colour emoji family; absent when there is none.
std::optional<QString> colourEmojiFamily();

// `font` with its family as the system resolves it, then the colour emoji family.
QFont withColourEmoji(const QFont &font);

// The application's font becomes `withColourEmoji` of itself; texts that set only a size or a
// weight keep the emoji family.
void install();

} // namespace DrawingFonts
