// A small reader of well-formed XML, enough to hold a chart to the rules of
// XML and to find its elements: elements, attributes, character data, the
// five named entities and character references, comments and processing
// instructions. No document type, no CDATA section.
#ifndef TESTS_PLAN_XML_READER_H
#define TESTS_PLAN_XML_READER_H

#include <map>
#include <string>
#include <vector>

struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;  // values with references resolved
    int parent;                                     // index of the enclosing element; -1 for the root
    std::string text;                               // character data directly inside, references resolved
};

// Reads `document` into `elements`, in document order. Returns "" when it is
// well-formed, or else what is wrong first and where.
std::string readXml(const std::string& document, std::vector<XmlElement>* elements);

#endif
