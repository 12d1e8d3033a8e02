#pragma once
// Expat as every XML reader of ours runs it. File lists, queue snapshots, hub lists and other
// clients' profiles carry no document type and no entities, so the first declaration ends the
// parse: entity expansion (the "billion laughs") and the loading of external entities stay out
// of reach, whatever limits the reader itself keeps on depth and size.
#include <expat.h>

#include <memory>

namespace XMLHardening {

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<XML_ParserStruct, ParserFree>;

// Makes `parser` call `refused` with its user data when a document type, an entity declaration
// or a reference to an external entity reaches it; `refused` records the refusal and stops the
// parser (XML_StopParser). An external entity also fails the parse by itself. Parameter
// entities are never parsed.
template <void (*refused)(void *userData)>
void refuseDeclarations(XML_Parser parser)
{
    XML_SetStartDoctypeDeclHandler(parser, [](void *d, const XML_Char *, const XML_Char *, const XML_Char *, int) {
        refused(d);
    });
    XML_SetEntityDeclHandler(parser, [](void *d, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
                                        const XML_Char *, const XML_Char *, const XML_Char *) { refused(d); });
    XML_SetExternalEntityRefHandler(parser,
                                    [](XML_Parser p, const XML_Char *, const XML_Char *, const XML_Char *,
                                       const XML_Char *) -> int {
                                        refused(XML_GetUserData(p));
                                        return XML_STATUS_ERROR;
                                    });
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

// A parser for input in `encoding` (none: the document names its own), refusing declarations as
// above; empty when expat has no memory for it.
template <void (*refused)(void *userData)>
Parser create(const XML_Char *encoding)
{
    Parser parser(XML_ParserCreate(encoding));
    if (parser)
        refuseDeclarations<refused>(parser.get());
    return parser;
}

} // namespace XMLHardening
