/*
 * Holds one value as an integer, a text or NULL and hands it to SQLite. The integer and the text
 * pointer share storage, and ownsText tells whether that storage is a heap buffer, so free has to
 * run before an integer is written over it.
 */
#include "sqlwrap/Variant.h"

#include <sqlite3.h>

#include <cstring>
#include <string>

Variant::Variant() : intValue(0), type(TYPE_NULL), ownsText(false), _capacity(0) {}

Variant::~Variant() { free(); }

Variant& Variant::operator=(long long value) {
    free();
    intValue = value;
    type = TYPE_INTEGER;
    return *this;
}

Variant& Variant::operator=(const std::string& value) { return assignText(value.data(), value.size()); }

Variant& Variant::assignText(const char* text, size_t length) {
    // The terminating NUL needs its own byte: a buffer made for "hello" has 6 and takes later
    // texts of up to 5 bytes.
    if (!ownsText || _capacity < length + 1) {
        char* buffer = new char[length + 1];
        free();
        textValue = buffer;
        ownsText = true;
        _capacity = length + 1;
    }
    // memmove: the text may be this variant's own buffer.
    std::memmove(textValue, text, length);
    textValue[length] = '\0';
    type = TYPE_TEXT;
    return *this;
}

Variant& Variant::setNull() {
    free();
    intValue = 0;  // a NULL reads as the integer 0
    type = TYPE_NULL;
    return *this;
}

bool Variant::isNull() const { return type == TYPE_NULL; }

Variant::operator long long() const { return type == TYPE_TEXT ? 0 : intValue; }

Variant::operator std::string() const {
    if (type != TYPE_TEXT || !textValue) return std::string();
    return std::string(textValue);
}

// Zeroing the integer also clears the shared pointer. The type is left alone, so a freed text
// still says TYPE_TEXT with a null pointer, which bind and the string conversion test for.
void Variant::free() {
    if (ownsText) {
        delete[] textValue;
        intValue = 0;
    }
    ownsText = false;
    _capacity = 0;
}

int Variant::bind(sqlite3_stmt* statement, int index) {
    switch (type) {
    case TYPE_TEXT:
        // Not copied by SQLite: the caller keeps the variant alive and unchanged until the
        // statement is reset or finalized.
        if (!textValue) return sqlite3_bind_null(statement, index);
        return sqlite3_bind_text(statement, index, textValue, static_cast<int>(std::strlen(textValue)),
                                 SQLITE_STATIC);
    case TYPE_NULL:
        return sqlite3_bind_null(statement, index);
    case TYPE_INTEGER:
        return sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(intValue));
    default:
        return type;
    }
}
