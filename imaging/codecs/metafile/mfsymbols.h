// Symbol fonts of metafile text: their 8-bit codes turned into the Unicode characters they show,
// so that any installed face with those characters can draw them.
#pragma once

#include <string>

enum class TMfSymbols { None, Symbol, Wingdings, Wingdings2, Wingdings3, Webdings };

// The symbol set a font's face (or, for unknown faces, its character set) stands for.
TMfSymbols MfSymbolsOf(const std::string& face, int charset);
// The character a code (0x20..0xFF) of the set shows; 0 where it shows nothing known.
char32_t MfSymbolChar(TMfSymbols set, unsigned code);
// The face that draws the mapped characters (one with the pictographs and the mathematical signs).
const char* MfSymbolFace();
