// Everything of the common service library in one include.
#ifndef SVCBASE_SVCBASE_H
#define SVCBASE_SVCBASE_H

#include "Constants.h"
#include "Email.h"
#include "FileResource.h"
#include "JsonMembers.h"
#include "MimeType.h"
#include "Parameters.h"
#include "PhoneNumber.h"
#include "PostalAddress.h"
#include "Reply.h"
#include "Resource.h"
#include "Routes.h"
#include "SearchQueryFilter.h"
#include "StringArrayList.h"
#include "Uri.h"
#include "android/AndroidOstreamPeer.h"
#include "android/AndroidSearchQueryFilterPeer.h"

#endif
