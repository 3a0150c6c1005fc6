// The value a statement binds to a parameter or fills from a result column: a 64-bit integer,
// a text or NULL.
#ifndef SQLWRAP_VARIANT_H
#define SQLWRAP_VARIANT_H

#include <cstddef>
#include <string>

struct sqlite3_stmt;

// Shared through Container::SharedPtr<Variant>: the caller keeps one reference for the whole
// execution, because a bound text is not copied by SQLite.
class Variant {
public:
    enum { TYPE_INTEGER = 1, TYPE_TEXT = 3, TYPE_NULL = 5 };  // SQLite's type codes

    union {
        long long intValue;
        char* textValue;  // owned, NUL-terminated
    };
    int type;
    bool ownsText;

    Variant();
    ~Variant();

    Variant& operator=(long long value);
    Variant& operator=(const std::string& value);
    Variant& setNull();
    bool isNull() const;

    // The integer; 0 for NULL, and for a text (reading a text as a number is the caller's error).
    operator long long() const;
    // The text up to its first NUL; "" for anything but a text.
    operator std::string() const;

    // Becomes TEXT holding the first length bytes of text and a terminating NUL.
    Variant& assignText(const char* text, size_t length);

    // Releases an owned text.
    void free();
    // Binds the value to parameter index (from 1); SQLite's result, or the type code when the
    // type is not one of ours.
    int bind(sqlite3_stmt* statement, int index);

private:
    size_t _capacity;  // bytes of the owned buffer, reused by the next text that fits

    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

#endif
