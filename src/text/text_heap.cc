// text_heap.cc - the C heap behind every text the text unit delivers.
#include "text/text_heap.h"

#include <cstdlib>

TextHeapCalls& TextHeap() {
  static TextHeapCalls calls{&std::malloc, &std::free};
  return calls;
}
