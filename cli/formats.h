// The --list-formats table.
#pragma once

#include <string>

// One line per registry record: code, whether imgconv can read and write it, description and
// extensions; then the output types --to accepts.
std::string FormatListText();
