/*
 * Turns one JSON text into a json_value tree by recursive descent and gives checked access to it.
 * A single position moves forward through the text: value() looks at the next character and hands
 * over to string() or number(), or calls itself for nested items and members. The first breach of
 * the grammar throws std::runtime_error with the byte position, so a caller gets a whole tree or
 * none.
 */
#include "support/json_value.h"

#include <charconv>
#include <stdexcept>

namespace qvswrap::testing {

// Returns a reference into this tree, valid only while the tree lives. Looking up with find, not
// the map's own operator[], keeps a missing name from being added as a null member.
const json_value& json_value::operator[](std::string_view name) const {
    if (type != kind::object) throw std::runtime_error("not a JSON object");
    auto it = members.find(std::string(name));
    if (it == members.end()) throw std::runtime_error("no member " + std::string(name));
    return it->second;
}

// The kind is tested first, so an index into a string or an object throws just as one past the end
// does.
const json_value& json_value::operator[](std::size_t index) const {
    if (type != kind::array || index >= items.size()) throw std::runtime_error("no such item");
    return items[index];
}

namespace {

// Keeps a view of the text, which must outlive the parser; the tree holds its own copies of keys
// and strings.
class parser {
public:
    explicit parser(std::string_view text) : text_(text) {}

    json_value document() {
        json_value v = value();
        skip_space();
        // A value may end early without failing: "01" is read as 0, and it is this test that
        // rejects the "1" left over.
        if (pos_ != text_.size()) fail("text after the value");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string& what) {
        throw std::runtime_error("bad JSON at " + std::to_string(pos_) + ": " + what);
    }
    void skip_space() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                text_[pos_] == '\r')) {
            ++pos_;
        }
    }
    // Gives '\0' at the end of the text. No grammar rule accepts that character, so callers need
    // no separate end test.
    char peek() { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void expect(char c) {
        if (peek() != c) fail(std::string("expected ") + c);
        ++pos_;
    }
    // Moves on only when the whole word matches, so value() can try one word after another from
    // the same place.
    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    json_value value() {
        skip_space();
        json_value v;
        char c = peek();
        if (c == '{') {
            v.type = json_value::kind::object;
            ++pos_;
            skip_space();
            if (peek() == '}') return ++pos_, v;
            for (;;) {
                // A comma leads back here, where string() demands a quote, so a trailing comma as
                // in {"a":1,} fails.
                skip_space();
                std::string key = string();
                skip_space();
                expect(':');
                if (v.members.count(key) != 0) fail("duplicate key " + key);
                // The map sorts its names, so the written order is kept apart in keys.
                v.keys.push_back(key);
                v.members[key] = value();
                skip_space();
                if (peek() == ',') { ++pos_; continue; }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.type = json_value::kind::array;
            ++pos_;
            skip_space();
            if (peek() == ']') return ++pos_, v;
            for (;;) {
                v.items.push_back(value());
                skip_space();
                if (peek() == ',') { ++pos_; continue; }
                expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.type = json_value::kind::string;
            v.text = string();
            return v;
        }
        // A new json_value already has kind null, and its boolean is already false, so these two
        // words need less set than "true".
        if (literal("null")) return v;
        if (literal("true")) { v.type = json_value::kind::boolean; v.boolean = true; return v; }
        if (literal("false")) { v.type = json_value::kind::boolean; return v; }
        // Whatever starts no other value ends up here, so stray characters and an empty text fail
        // as "expected a value".
        return number();
    }

    json_value number() {
        // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
        std::size_t start = pos_;
        auto digits = [&]() {
            std::size_t n = 0;
            while (peek() >= '0' && peek() <= '9') ++pos_, ++n;
            return n;
        };
        if (peek() == '-') ++pos_;
        // A leading zero stands alone; further digits are left unread for the caller to reject.
        if (peek() == '0') {
            ++pos_;
        } else if (digits() == 0) {
            fail("expected a value");
        }
        if (peek() == '.') {
            ++pos_;
            if (digits() == 0) fail("digits after the point");
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (digits() == 0) fail("digits in the exponent");
        }
        json_value v;
        v.type = json_value::kind::number;
        v.text = std::string(text_.substr(start, pos_ - start));
        // from_chars ignores the locale, but also takes words such as "inf", so the grammar is
        // checked before it runs. A number too large for a double, such as 1e999, fails here.
        auto [end, error] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), v.number);
        if (error != std::errc{} || end != v.text.data() + v.text.size()) fail("number range");
        return v;
    }

    unsigned hex4() {
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = peek();
            // This may step one past the end of the text, but then peek() gave '\0', which fails
            // as a digit below.
            ++pos_;
            v <<= 4;
            if (c >= '0' && c <= '9') v |= c - '0';
            else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
            else fail("bad \\u escape");
        }
        return v;
    }

    // Writes a code point as one to four bytes, the high bits first: 0xE9 becomes C3 A9, and
    // 0x20AC becomes E2 82 AC.
    static void append_utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    std::string string() {
        expect('"');
        std::string out;
        for (;;) {
            if (pos_ >= text_.size()) fail("unterminated string");
            // As an unsigned char, a byte from 0x80 up is not mistaken for a control character, so
            // UTF-8 in the text is copied as it is.
            auto c = static_cast<unsigned char>(text_[pos_++]);
            if (c == '"') return out;
            if (c < 0x20) fail("control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            char e = peek();
            ++pos_;
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned code = hex4();
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        if (!literal("\\u")) fail("lone surrogate");
                        unsigned low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF) fail("bad surrogate pair");
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200
                        // = 0x1F600.
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        fail("lone surrogate");
                    }
                    append_utf8(out, code);
                    break;
                }
                default: fail("bad escape");
            }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

json_value parse_json(std::string_view text) { return parser(text).document(); }

}  // namespace qvswrap::testing
