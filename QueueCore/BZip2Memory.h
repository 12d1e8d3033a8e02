#pragma once
// The working memory of libbz2's streams: a few hundred kilobytes to a few megabytes each, taken
// at a stream's start (or its first block's header) and given back at its end.
#include <bzlib.h>

namespace BZip2Memory {
// Points a stream at this memory; call it before BZ2_bzCompressInit or BZ2_bzDecompressInit.
void use(bz_stream &stream);

// BZ2_bzBuffToBuffCompress(dest, destLength, source, sourceLength, level, 0, 0) in this memory:
// the same return codes, and the same bytes.
int compress(char *dest, unsigned *destLength, const char *source, unsigned sourceLength, int level);
} // namespace BZip2Memory
