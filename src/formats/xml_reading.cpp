/*
 * Parses a whole XML text in one forward pass into a tree of xml_element that owns its strings.
 * The reader keeps one position, at_, which its methods move past what they have recognised, and
 * one message, error_. document() drives the pass: byte order mark, NUL check, skip_misc() up to
 * the root, element() calling itself for what the root holds, then skip_misc() again to the end. A
 * method that fails makes its caller give up, and document() hands error_ on as the format_error.
 */
#include "formats/xml_reading.h"

#include <optional>
#include <unordered_set>

#include "base/number_text.h"
#include "base/utf8_text.h"
#include "formats/sidecar_text.h"

namespace qvswrap {

namespace xml_reading {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes from 0x80 up, the parts of multi-byte UTF-8 characters, pass undecoded, so an accented
// name is read whole. Where char is signed they would be negative and fail the comparison without
// the cast.
bool is_name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

class reader {
public:
    explicit reader(std::string_view text) : text_(text) {}
    std::variant<xml_element, format_error> document();

private:
    bool at_end() const { return at_ >= text_.size(); }
    // At the end of the text substr gives an empty view, so this is false there without a test of
    // at_end(). It relies on at_ never passing text_.size(): beyond that substr throws.
    bool starts(std::string_view s) const { return text_.substr(at_, s.size()) == s; }
    std::size_t line() const {
        std::size_t n = 1;
        for (std::size_t i = 0; i < at_ && i < text_.size(); ++i) n += text_[i] == '\n' ? 1 : 0;
        return n;
    }
    // Keeps the first message only, and returns false so that a bool method can end with it. The
    // line named is the one at_ stands on at the call.
    bool fail(const std::string& what) {
        if (error_.empty()) error_ = "its line " + format_int(line()) + " " + what;
        return false;
    }
    void skip_space() {
        while (!at_end() && is_space(text_[at_])) ++at_;
    }
    // On failure at_ has not moved, so the message names the line where the comment or section
    // starts, not the last line of the text.
    bool skip_past(std::string_view end, const char* what) {
        const std::size_t found = text_.find(end, at_);
        if (found == std::string_view::npos) return fail(std::string("starts ") + what + " that never ends");
        at_ = found + end.size();
        return true;
    }
    // Comments, processing instructions and blanks between elements.
    bool skip_misc();
    std::optional<std::string> name();
    bool reference(std::string& out);
    bool attribute_value(std::string& out);
    bool element(xml_element& e, std::size_t depth);

    std::string_view text_;
    std::size_t at_ = 0;
    std::string error_;
};

bool reader::skip_misc() {
    while (true) {
        skip_space();
        if (starts("<!--")) {
            if (!skip_past("-->", "a comment")) return false;
        } else if (starts("<?")) {
            if (!skip_past("?>", "a processing instruction")) return false;
        } else if (starts("<!DOCTYPE")) {
            return fail("holds a DOCTYPE, which is not read");
        } else {
            return true;
        }
    }
}

// When no name starts here, at_ stays put and no message is set: the callers word the refusal.
std::optional<std::string> reader::name() {
    const std::size_t start = at_;
    if (at_end() || !is_name_start(text_[at_])) return std::nullopt;
    while (!at_end() && is_name_char(text_[at_])) ++at_;
    return std::string(text_.substr(start, at_ - start));
}

// "&...;" at at_, its text appended to `out`.
bool reader::reference(std::string& out) {
    const std::size_t end = text_.find(';', at_);
    // A ";" more than 12 bytes after the "&" is taken to belong to later text, so the "&" counts
    // as a stray one.
    if (end == std::string_view::npos || end - at_ > 12) return fail("holds a \"&\" that starts no reference");
    const std::string_view ref = text_.substr(at_ + 1, end - at_ - 1);
    at_ = end + 1;
    static constexpr std::pair<std::string_view, char> named[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    for (auto [n, c] : named) {
        if (ref == n) {
            out += c;
            return true;
        }
    }
    if (ref.size() >= 2 && ref[0] == '#') {
        const bool hex = ref[1] == 'x';
        std::uint32_t code = 0;
        const std::string_view digits = ref.substr(hex ? 2 : 1);
        for (char c : digits) {
            int d = c >= '0' && c <= '9' ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
            if (d < 0) return fail("holds the reference &" + std::string(ref) + ";, which is no character");
            // For &#x41; the digits 4 and 1 give 4 * 16 + 1 = 65, "A"; &#65; comes to the same in
            // base 10.
            code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        }
        // Zero and the surrogates 0xD800 to 0xDFFF are no characters to encode. They fall through
        // to the refusal below, as does &#x; with no digits.
        if (!digits.empty() && code != 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
            append_utf8(out, code);
            return true;
        }
    }
    return fail("holds the reference &" + std::string(ref) + ";, which is not read");
}

bool reader::attribute_value(std::string& out) {
    if (at_end() || (text_[at_] != '"' && text_[at_] != '\'')) return fail("holds an attribute without a quoted value");
    const char quote = text_[at_++];
    // Only the quote that opened the value closes it; the other kind is ordinary text inside.
    while (!at_end() && text_[at_] != quote) {
        if (text_[at_] == '<') return fail("holds a \"<\" in an attribute's value");
        if (text_[at_] == '&') {
            if (!reference(out)) return false;
        } else {
            out += text_[at_++];
        }
    }
    if (at_end()) return fail("holds an attribute's value that never ends");
    ++at_;
    return true;
}

// Expects at_ on the "<" of a start tag and, on success, leaves it just past the element. The root
// has depth 1, so depth 256 is read and 257 refused, which bounds the recursion and its use of the
// stack.
bool reader::element(xml_element& e, std::size_t depth) {
    if (depth > xml::max_depth) return fail("nests elements deeper than " + format_int(xml::max_depth));
    ++at_;  // '<'
    std::optional<std::string> n = name();
    if (!n) return fail("holds a \"<\" that starts no element");
    e.name = std::move(*n);
    // Looked up, not searched: a tag of many attributes reads in time that
    // grows with its length.
    std::unordered_set<std::string> attribute_names;
    while (true) {
        // Noted before the blanks are skipped, since an attribute needs one in front: <a
        // x="1"y="2"> is refused, while <a x="1"/> needs none before its end.
        const bool spaced = !at_end() && is_space(text_[at_]);
        skip_space();
        if (starts("/>")) {
            at_ += 2;
            return true;
        }
        if (starts(">")) {
            ++at_;
            break;
        }
        std::optional<std::string> attribute = spaced ? name() : std::nullopt;
        if (!attribute) return fail("holds a start tag <" + e.name + " that is not well-formed");
        skip_space();
        if (!starts("=")) return fail("holds the attribute " + *attribute + " without a value");
        ++at_;
        skip_space();
        std::string value;
        if (!attribute_value(value)) return false;
        if (!attribute_names.insert(*attribute).second) {
            return fail("gives the attribute " + *attribute + " twice");
        }
        e.attributes.emplace_back(std::move(*attribute), std::move(value));
    }
    // Content up to the matching end tag.
    while (true) {
        if (at_end()) return fail("ends inside the element <" + e.name + ">");
        const char c = text_[at_];
        if (c == '&') {
            if (!reference(e.text)) return false;
        } else if (c != '<') {
            // Text on both sides of a child runs together: <a>x<b/>y</a> gives a the text "xy",
            // and where b stood is not kept.
            e.text += c;
            ++at_;
        } else if (starts("</")) {
            at_ += 2;
            std::optional<std::string> end = name();
            skip_space();
            if (!end || *end != e.name || !starts(">")) {
                return fail("ends the element <" + e.name + "> with another end tag");
            }
            ++at_;
            return true;
        } else if (starts("<!--")) {
            if (!skip_past("-->", "a comment")) return false;
        } else if (starts("<![CDATA[")) {
            const std::size_t start = at_ + 9;
            if (!skip_past("]]>", "a CDATA section")) return false;
            // at_ is now past "]]>", hence the 3 taken off. For <![CDATA[a<b]]> at position 0,
            // start is 9 and at_ is 15, which leaves the 3 bytes "a<b", added without looking for
            // references.
            e.text += text_.substr(start, at_ - 3 - start);
        } else if (starts("<?")) {
            if (!skip_past("?>", "a processing instruction")) return false;
        } else if (starts("<!")) {
            // Must come after the comment and CDATA tests, whose openings also begin with "<!".
            return fail("holds a declaration inside an element, which is not read");
        } else {
            e.children.emplace_back();
            // The reference to the new child stays good during the call, which adds to the child's
            // own children and not to e.children.
            if (!element(e.children.back(), depth + 1)) return false;
        }
    }
}

std::variant<xml_element, format_error> reader::document() {
    if (starts("\xEF\xBB\xBF")) at_ += 3;
    if (text_.find('\0') != std::string_view::npos) return format_error{"it holds a NUL byte: it is not text", 0};
    xml_element root;
    if (!skip_misc()) return format_error{error_, 0};
    // An empty text, or one of comments alone, is refused here too.
    if (!starts("<")) {
        fail("holds text before its first element");
        return format_error{error_, 0};
    }
    if (!element(root, 1) || !skip_misc()) return format_error{error_, 0};
    if (!at_end()) {
        fail("holds more after its root element <" + root.name + ">");
        return format_error{error_, 0};
    }
    return root;
}

}  // namespace
}  // namespace xml_reading

std::variant<xml_element, format_error> read_xml(std::string_view text) {
    return xml_reading::reader(text).document();
}

// Looks at direct children only and keeps their order. The pointers lead into parent.children, so
// they hold only while parent lives and that vector is unchanged.
std::vector<const xml_element*> children_named(const xml_element& parent, std::string_view name) {
    std::vector<const xml_element*> found;
    for (const xml_element& c : parent.children) {
        if (c.name == name) found.push_back(&c);
    }
    return found;
}

}  // namespace qvswrap
