// The relay plugin's old include, until its rework takes the units below.
#ifndef SVCBASE_COMMONPLUGIN_H
#define SVCBASE_COMMONPLUGIN_H

#include "JsonMembers.h"
#include "Parameters.h"
#include "Reply.h"
#include "Routes.h"

#endif
