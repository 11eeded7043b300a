// Built documents read by an independent parser (libxml2, native builds
// only): random build sequences with plain names and arbitrary printable
// values must give well-formed XML whose tree and text values are the ones
// built, and our own parse must accept the text too.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "xml/xml_document.h"
#include "xml_invariants.h"

namespace {

// What the document should contain, kept independently of the class.
struct Node {
    // A parent's value stays here when children are added later, but ExpectSameTree compares
    // values only for nodes without children.
    std::string strName, strValue;
    Node* pParent = nullptr;
    // Each node owns its children through pointers, so a Node's address stays the same when this
    // vector grows or shifts, and the raw cursor pointers in Model stay valid.
    std::vector<std::unique_ptr<Node>> children;
};

// Mirrors the cursor: parent, current element, current child.
struct Model {
    Node root;  // stands for the document
    // Null at the top level. Add then falls back to root, and Leave returns false.
    Node* pParent = nullptr;
    Node* pCurrent = nullptr;
    Node* pChild = nullptr;

    // Gives p ownership of a new node and returns a raw pointer to it for the cursor. A non-null s
    // must be a child of p, because the search below has no end check.
    static Node* InsertAfter(Node* p, Node* s, std::string name, std::string value) {
        auto n = std::make_unique<Node>();
        n->strName = std::move(name);
        n->strValue = std::move(value);
        n->pParent = p;
        Node* raw = n.get();
        // After s, or at the end when there is no s.
        auto at = p->children.end();
        if (s) {
            at = p->children.begin();
            while (at->get() != s) ++at;
            ++at;
        }
        p->children.insert(at, std::move(n));
        return raw;
    }
    // A child goes after the current child and becomes it, so repeated child adds keep their
    // order. A sibling goes after the current element, and the cursor moves to it.
    bool Add(const std::string& name, const std::string& value, bool bChild) {
        if (bChild) {
            if (!pCurrent) return false;
            pChild = InsertAfter(pCurrent, pChild, name, value);
        } else {
            Node* p = pParent ? pParent : &root;
            pCurrent = InsertAfter(p, pCurrent, name, value);
            pChild = nullptr;
        }
        return true;
    }
    // Entering an element with no current child leaves pCurrent null. A sibling add then appends
    // to the entered element, while a child add or a second Enter returns false.
    bool Enter() {
        if (!pCurrent) return false;
        pParent = pCurrent;
        pCurrent = pChild;
        pChild = nullptr;
        return true;
    }
    bool Leave() {
        if (!pParent) return false;
        // The element just left becomes the current child, so a following child add lands right
        // behind it. This must be read before pCurrent is overwritten.
        pChild = pCurrent;
        pCurrent = pParent;
        // Top-level elements have root as parent. It is turned back into null, the form the other
        // methods test for.
        pParent = pCurrent->pParent == &root ? nullptr : pCurrent->pParent;
        return true;
    }
};

std::string ContentOf(xmlNode* n) {
    // libxml2 returns an allocated copy that the caller must free, hence the copy into a
    // std::string first.
    xmlChar* s = xmlNodeGetContent(n);
    std::string out = s ? reinterpret_cast<const char*>(s) : "";
    xmlFree(s);
    return out;
}

// ASSERT macros need a void function and leave only the current call, so a failure in one subtree
// does not stop the comparison of its siblings.
void ExpectSameTree(xmlNode* x, const Node& m) {
    ASSERT_EQ(reinterpret_cast<const char*>(x->name), m.strName);
    std::vector<xmlNode*> elements;
    for (xmlNode* c = x->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) elements.push_back(c);
    // This must be fatal, since the loop at the end indexes m.children by the positions in
    // elements.
    ASSERT_EQ(elements.size(), m.children.size()) << m.strName;
    // Only leaves are compared, because xmlNodeGetContent joins the text of all descendants, line
    // breaks between them included.
    if (m.children.empty()) {
        EXPECT_EQ(ContentOf(x), m.strValue) << m.strName;
    }
    for (size_t k = 0; k < elements.size(); ++k) ExpectSameTree(elements[k], *m.children[k]);
}

TEST(XmlValidateTest, RandomBuildsAreWellFormedForLibxml2) {
    // The fixed seed repeats the same builds in every run, so a failing round can be reproduced.
    std::mt19937 rng(4711);
    const char* names[] = {"Command", "A", "b_2", "x.y", "ns:n", "Dvr-IP"};
    const std::string valueChars = "abc <&>'\"\t 123=/?!;#";
    for (int round = 0; round < 300; ++round) {
        CXmlDocument doc;
        Model model;
        doc.SetText("<?xml version=\"1.0\"?>\r\n");
        doc.AddElement("Root");
        model.Add("Root", "", false);
        const int nSteps = 1 + int(rng() % 60);
        for (int step = 0; step < nSteps; ++step) {
            const unsigned op = rng() % 8;
            std::string value;
            for (unsigned k = rng() % 12; k; --k) value += valueChars[rng() % valueChars.size()];
            const char* name = names[rng() % std::size(names)];
            // Of eight draws, four add a child, one a sibling, two enter and one leaves. A sibling
            // draw at the top level falls through to entering.
            if (op < 4) {
                ASSERT_EQ(doc.AddChildElement(name, value.c_str()), model.Add(name, value, true));
            } else if (op < 5 && model.pParent) {  // a sibling, but never a second root
                ASSERT_EQ(doc.AddElement(name, value.c_str()), model.Add(name, value, false));
            } else if (op < 7) {
                ASSERT_EQ(doc.EnterElement(), model.Enter());
            } else {
                ASSERT_EQ(doc.LeaveElement(), model.Leave());
            }
            // Checking after each step ties a broken record to the operation that caused it.
            ASSERT_EQ(xmltest::CheckXmlInvariants(doc), "");
        }
        const std::string text = doc.GetText();
        SCOPED_TRACE(text);
        // Without a recovery option xmlReadMemory returns null for text that is not well-formed,
        // so the pointer check below is the well-formedness test.
        std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> parsed(
            xmlReadMemory(text.data(), int(text.size()), "built.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
            &xmlFreeDoc);
        ASSERT_NE(parsed, nullptr) << "libxml2 rejects the built text";
        ExpectSameTree(xmlDocGetRootElement(parsed.get()), *model.root.children.at(0));

        CXmlDocument ours;
        EXPECT_TRUE(ours.SetText(text.c_str())) << ours.Error();
        EXPECT_EQ(xmltest::DocumentOrder(ours), xmltest::DocumentOrder(doc));
    }
}

}  // namespace
