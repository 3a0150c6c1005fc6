// The relay plugin's old include, until its rework takes the units below.
#ifndef SVCBASE_SERVICEREPLY_H
#define SVCBASE_SERVICEREPLY_H

#include "JsonMembers.h"
#include "Parameters.h"
#include "Reply.h"
#include "Routes.h"

#endif
