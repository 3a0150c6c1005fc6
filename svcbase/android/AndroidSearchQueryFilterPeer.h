// Hands a parsed search filter to Java as a com.norvane.vorla.util.SearchQueryFilter, which reads
// the terms by keyword number (getFilterTerms).
#ifndef SVCBASE_ANDROIDSEARCHQUERYFILTERPEER_H
#define SVCBASE_ANDROIDSEARCHQUERYFILTERPEER_H

#include <jni.h>

#include "SearchQueryFilter.h"
#include "SvcbaseExport.h"

namespace CommonPlugin {

// A new local reference to a Java filter over the native one. The Java object only borrows the
// filter, which must outlive every Java use of it. Raises when the constructor fails.
SVCBASE_EXPORT jobject makeJSearchQueryFilter(const SearchQueryFilter* filter);
// The peer field (the native filter's address) of a Java filter object.
SVCBASE_EXPORT jlong extractJSearchQueryFilterPeer(JNIEnv* env, jobject object);

}  // namespace CommonPlugin

#endif
