#pragma once
#include <QString>

namespace qvn {

// Turns a scrambled connection text back into plain text. Every group of four
// hexadecimal digits is one byte: read as a sign-extended 16-bit number, XOR key B,
// then minus key A for odd groups and plus key A for even ones (counting from 1); the
// bytes are UTF-16LE text. Any malformed input (a length that is not a multiple of
// four, a non-hex digit, a byte outside 0..255) gives the empty text.
QString Unscramble(quint8 keyA, quint8 keyB, const QString &scrambled);

// The exact inverse, for the maker's tools and for tests: Unscramble(a, b, Scramble(a, b, t)) == t.
QString Scramble(quint8 keyA, quint8 keyB, const QString &plain);

// Key B of an installation: "&H" followed by KeyByteText read as a hexadecimal number.
// nullopt-free: a key text that is not one or two hex digits gives 0 and ok = false.
quint8 KeyByteFromText(const QString &keyByteText, bool *ok = nullptr);

}  // namespace qvn
