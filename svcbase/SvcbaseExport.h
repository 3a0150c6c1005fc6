// Symbols of svcbase that plugins link against keep default visibility.
#ifndef SVCBASE_SVCBASEEXPORT_H
#define SVCBASE_SVCBASEEXPORT_H

#define SVCBASE_EXPORT __attribute__((visibility("default")))

#endif
