#include "JsonMembers.h"

#include "StrayBytes.h"

namespace CommonPlugin {

void outputTextAsJson(std::ostream& out, const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    // Runs of bytes that need no escape are written in one call.
    const char* data = text.data();
    size_t n = text.size();
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c >= 0x80) {
            const size_t step = utf8SequenceAt(data, n, i);
            if (step > 0) {
                i += step - 1;
                continue;
            }
            // A stray byte: its escape form, so that the reply stays UTF-8 and names the byte.
            if (i > start) out.write(data + start, static_cast<std::streamsize>(i - start));
            start = i + 1;
            char esc[6] = {'\\', 'u', 'd', 'c', hex[c >> 4], hex[c & 0x0F]};
            out.write(esc, 6);
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        if (i > start) out.write(data + start, static_cast<std::streamsize>(i - start));
        start = i + 1;
        switch (c) {
            case '"': out.write("\\\"", 2); break;
            case '\\': out.write("\\\\", 2); break;
            case '\b': out.write("\\b", 2); break;
            case '\f': out.write("\\f", 2); break;
            case '\n': out.write("\\n", 2); break;
            case '\r': out.write("\\r", 2); break;
            case '\t': out.write("\\t", 2); break;
            default: {
                char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0x0F]};
                out.write(esc, 6);
            }
        }
    }
    if (n > start) out.write(data + start, static_cast<std::streamsize>(n - start));
}

namespace {
void key(std::ostream& out, const char* name) { out << '"' << name << "\":"; }
void end(std::ostream& out, bool last) {
    if (!last) out << ',';
}
}  // namespace

void quotedText(std::ostream& out, const std::string& value) {
    out << '"';
    outputTextAsJson(out, value);
    out << '"';
}

void textMember(std::ostream& out, const char* name, const std::string& value, bool last) {
    key(out, name);
    quotedText(out, value);
    end(out, last);
}

void numberMember(std::ostream& out, const char* name, int64_t value, bool last) {
    key(out, name);
    out << value;
    end(out, last);
}

void unsignedMember(std::ostream& out, const char* name, uint64_t value, bool last) {
    key(out, name);
    out << value;
    end(out, last);
}

void flagMember(std::ostream& out, const char* name, bool value, bool last) {
    key(out, name);
    out << (value ? '1' : '0');
    end(out, last);
}

void boolMember(std::ostream& out, const char* name, bool value, bool last) {
    key(out, name);
    out << (value ? "true" : "false");
    end(out, last);
}

}  // namespace CommonPlugin
