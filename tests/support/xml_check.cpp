/*
 * Parses a small, strict subset of XML into a tree by recursive descent and offers simple lookups
 * on it. Each parsing method consumes its piece of the text at the shared position _pos or throws
 * through fail. XmlParser::parse turns such an exception into the document's error text, so
 * ParseXml reports malformed input in its result.
 */
#include "tests/support/xml_check.h"

#include <cctype>
#include <stdexcept>

namespace {

class XmlParser {
public:
    explicit XmlParser(const std::string& text) : _s(text) {}

    XmlDocument parse()
    {
        XmlDocument d;
        try {
            skipSpace();
            if (_s.compare(_pos, 5, "<?xml") == 0) {
                const size_t end = _s.find("?>", _pos);
                if (end == std::string::npos)
                    fail("unterminated declaration");
                d.declaration = _s.substr(_pos, end + 2 - _pos);
                _pos = end + 2;
            }
            skipSpace();
            // If element throws, root is left unassigned, though a declaration read before it is
            // kept.
            d.root = element();
            skipSpace();
            // Only white space may follow the root, so a second root element is an error.
            if (_pos != _s.size())
                fail("text after the root element");
            d.ok = true;
        } catch (const std::runtime_error& e) {
            d.error = e.what();
        }
        return d;
    }

private:
    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error(what + " at offset " + std::to_string(_pos));
    }
    void skipSpace()
    {
        while (_pos < _s.size() && std::isspace(static_cast<unsigned char>(_s[_pos])))
            ++_pos;
    }
    void expect(char c)
    {
        if (_pos >= _s.size() || _s[_pos] != c)
            fail(std::string("expected '") + c + "'");
        ++_pos;
    }
    std::string name()
    {
        const size_t start = _pos;
        while (_pos < _s.size() &&
               (std::isalnum(static_cast<unsigned char>(_s[_pos])) || _s[_pos] == '_' || _s[_pos] == '-' ||
                _s[_pos] == '.' || _s[_pos] == ':'))
            ++_pos;
        // The empty case is tested first, so _s[start] is not looked at when the text has ended.
        if (_pos == start || std::isdigit(static_cast<unsigned char>(_s[start])))
            fail("expected a name");
        return _s.substr(start, _pos - start);
    }
    // Accepts double quotes only. Running out of text ends the loop, and the closing expect then
    // reports it.
    std::string value()
    {
        expect('"');
        std::string v;
        while (_pos < _s.size() && _s[_pos] != '"') {
            const char c = _s[_pos];
            if (c == '<')
                fail("'<' in an attribute value");
            if (c == '&') {
                static const std::pair<const char*, char> entities[] = {
                    {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
                bool known = false;
                for (const auto& [text, ch] : entities)
                    if (_s.compare(_pos, std::char_traits<char>::length(text), text) == 0) {
                        // The decoded character goes straight to the output and is not scanned
                        // again: &amp;lt; becomes the four characters &lt; and not <.
                        v += ch;
                        _pos += std::char_traits<char>::length(text);
                        known = true;
                        break;
                    }
                if (!known)
                    fail("unknown entity");
                continue;
            }
            v += c;
            ++_pos;
        }
        expect('"');
        return v;
    }
    // Reads one element from its < through its end tag or />, with _pos left just behind it, so
    // the caller can go on with the next sibling.
    XmlElement element()
    {
        expect('<');
        XmlElement e;
        e.name = name();
        for (;;) {
            skipSpace();
            if (_pos >= _s.size())
                fail("unterminated tag");
            if (_s[_pos] == '/') {
                ++_pos;
                expect('>');
                return e;
            }
            if (_s[_pos] == '>') {
                ++_pos;
                break;
            }
            std::string n = name();
            // XML allows an attribute name once per element.
            for (const auto& a : e.attributes)
                if (a.first == n)
                    fail("repeated attribute " + n);
            skipSpace();
            expect('=');
            skipSpace();
            e.attributes.emplace_back(n, value());
        }
        for (;;) {
            skipSpace();
            // Must come before the test for a child, since an end tag starts with < too.
            if (_s.compare(_pos, 2, "</") == 0) {
                _pos += 2;
                if (name() != e.name)
                    fail("end tag does not match " + e.name);
                skipSpace();
                expect('>');
                return e;
            }
            // Elements hold only white space and other elements. A comment gets past this test but
            // fails in name(), at the exclamation mark.
            if (_pos >= _s.size() || _s[_pos] != '<')
                fail("text inside " + e.name);
            e.children.push_back(element());
        }
    }

    // Held by reference, so the text must outlive the parser.
    const std::string& _s;
    // Never passes _s.size(): compare would throw std::out_of_range there, which parse does not
    // catch.
    size_t _pos = 0;
};

} // namespace

// Looks at direct children only and returns the first match. The pointer refers into children, so
// it lasts only while that vector is unchanged.
const XmlElement* XmlElement::child(const std::string& n) const
{
    for (const XmlElement& c : children)
        if (c.name == n)
            return &c;
    return nullptr;
}

// A missing attribute and an empty one both give an empty string.
std::string XmlElement::attribute(const std::string& n) const
{
    for (const auto& a : attributes)
        if (a.first == n)
            return a.second;
    return "";
}

// Keeps document order and repeated names.
std::vector<std::string> XmlElement::childNames() const
{
    std::vector<std::string> names;
    for (const XmlElement& c : children)
        names.push_back(c.name);
    return names;
}

XmlDocument ParseXml(const std::string& text) { return XmlParser(text).parse(); }
