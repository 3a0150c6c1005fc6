// Hands a native output stream to Java as a com.norvane.vorla.util.ostream (a
// java.io.OutputStream whose writes go into the stream).
#ifndef SVCBASE_ANDROIDOSTREAMPEER_H
#define SVCBASE_ANDROIDOSTREAMPEER_H

#include <jni.h>

#include <ostream>

#include "SvcbaseExport.h"

// A new local reference to a Java ostream over the stream. The Java object only borrows the
// stream, which must outlive every Java use of it. Raises when the constructor fails.
SVCBASE_EXPORT jobject makeJOstream(std::ostream& stream);

#endif
