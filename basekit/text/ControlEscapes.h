// ControlEscapes.h - text written with visible escapes where it is shown or logged.
//
// This file defines the one escaping of text that is shown or logged one line
// at a time: a path or a message that holds a line break, a carriage return,
// a terminal's escape character, an invisible character that reorders what
// follows, or bytes that are not text must not start a line of its own,
// rewrite what a terminal shows, or pass for another name. Escaped are:
// - the backslash itself as "\\", so that every escape reads one way only (a
//   name holding a backslash and an "n" reads "\\n", one holding a line
//   break "\n");
// - tab, line feed and carriage return as "\t", "\n" and "\r";
// - every other unit below U+0020, and U+007F, as "\x" and two upper-case
//   hexadecimal digits ("\x1B");
// - the C1 controls U+0080 to U+009F, the line and paragraph separators
//   U+2028 and U+2029, and every bidirectional control: the Arabic letter
//   mark U+061C, the marks U+200E and U+200F, the embeddings and overrides
//   U+202A to U+202E and the isolates U+2066 to U+2069, as "\u{" and
//   upper-case hexadecimal digits "}" ("\u{85}", "\u{202E}");
// - bytes that are not text: in UTF-8, each byte that is not part of a valid
//   sequence (RFC 3629: no overlong form, no surrogate, nothing above
//   U+10FFFF); in a string, the lone unit U+DC80 to U+DCFF by which a path
//   keeps such a byte; either as "\x" and the byte in two upper-case digits
//   ("Apps\xFF" is the byte 0xFF, never "Appsÿ"). Any other lone surrogate of a
//   string is written "\u{D800}".
// Nothing else changes. Escaping is not idempotent (the backslash doubles):
// escape each text exactly once, where it is shown (a notice, standard error,
// a log line), never a text already escaped nor one about to be put into a
// text that is escaped whole.
//
// Thread-safe; nothing is shared.
#pragma once

#include <string>
#include <string_view>

#include "basekit/text/VString.h"

namespace bkit {

// True when utf8 holds anything EscapeControls writes as an escape.
bool HasControls(std::string_view utf8);

// utf8 with every character or byte listed above written as its escape.
std::string EscapeControls(std::string_view utf8);
inline std::string EscapeControls(const char* utf8) { return EscapeControls(std::string_view(utf8)); }

// The same for a string (its units, lone surrogates included); a string with
// nothing to escape comes back as it is.
VString EscapeControls(const VString& text);

}  // namespace bkit
