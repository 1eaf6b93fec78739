#pragma once

// What one key looks like in the key list: the text of each cell, the row's image, and the
// order of two keys by a column.

#include "crypto/AbstractAsymKey.h"

#include <string>

namespace krel {

// The row images (bitmap 532): own keys 2 closed, 3 open with a password, 4 open without;
// peers' keys 0, or 1 when disabled or expired; each plus 5 when the key was kept in the
// sealed store.
[[nodiscard]] int KeyRowImage(const CAbstractAsymKey& key);

// The text of a cell (texts by id go through the language pack).
[[nodiscard]] std::string KeyCellText(const CAbstractAsymKey& key, int column);

// The order of two keys by a column: negative when a comes first, 0 when equal.
[[nodiscard]] int CompareKeys(const CAbstractAsymKey& a, const CAbstractAsymKey& b, int column);

// The file name the export of one key proposes: the key's name (its account when the name is
// empty) without the characters a file name cannot hold, and the key file extension.
[[nodiscard]] std::string ExportFileName(const CAbstractAsymKey& key);

} // namespace krel
