// Texts of the station's database as the export for CIS writes them: as attribute values and
// element text of one document, which must parse and give the texts back.
#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/Exception.h>

#include "FuzzSupport.h"
#include "comm/uCISDocument.h"
#include "config/uText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The database module gives the export UTF-8.
  const std::string text = ValidUtf8(fuzz::Text(data, size));
  TCISDocumentWriter writer;
  writer.Start("root", {{"note", text}});
  writer.Leaf("note", {{"title", text}, {"ID", "0"}}, text);
  writer.End("root");
  const std::string document = writer.Take();

  Poco::AutoPtr<Poco::XML::Document> parsed;
  try {
    parsed = Poco::XML::DOMParser().parseString(document);
  } catch (const Poco::Exception& error) {
    std::fprintf(stderr, "%s\n%s\n", error.displayText().c_str(), document.c_str());
    fuzz::Require(false, "the export document is well-formed XML");
  }
  // A reader keeps text without control characters as it was written.
  if (!IsXmlText(text)) return 0;
  const Poco::XML::Element* root = parsed->documentElement();
  const Poco::XML::Element* note = root->getChildElement("note");
  fuzz::Require(root->getAttribute("note") == text && note->getAttribute("title") == text &&
                    note->innerText() == text,
                "the document gives every text back");
  return 0;
}
