// Client text (headers, paths, names) as the log writes it: a client cannot make a log line show
// fields of its own, nor bytes a reader's terminal or tools would take for anything but text.
#ifndef CGIHOST_LOGTEXT_H
#define CGIHOST_LOGTEXT_H

#include <string>

namespace Container {

namespace LogText {

// The text between double quotes: '"' and '\' escaped with a backslash, control characters and
// bytes that are not part of valid UTF-8 written as \xNN.
std::string quoted(const std::string& text);
// The same for at most the first `most` bytes of the text, cut between two characters; a text cut
// short is followed by "..." after its closing quote.
std::string quoted(const std::string& text, size_t most);
// The same for a text that may be missing: none, without quotes.
std::string quoted(const char* text);

}  // namespace LogText

}  // namespace Container

#endif
