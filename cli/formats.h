// The --list-formats table.
#pragma once

#include <string>

// One line per registry record: code, whether imgconv can read and write it, description and
// extensions; then the output types --to accepts.
std::string FormatListText();

// True when the image library has a writer for the extension (".avif") in this build.
bool OutputTypeWritable(const std::string& extension);
