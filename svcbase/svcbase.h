// Everything of the common service library in one include.
#ifndef SVCBASE_SVCBASE_H
#define SVCBASE_SVCBASE_H

#include "CommonPlugin.h"
#include "Constants.h"
#include "Email.h"
#include "FileResource.h"
#include "MimeType.h"
#include "PhoneNumber.h"
#include "PostalAddress.h"
#include "Resource.h"
#include "SearchQueryFilter.h"
#include "StringArrayList.h"
#include "Uri.h"
#include "android/AndroidOstreamPeer.h"
#include "android/AndroidSearchQueryFilterPeer.h"

#endif
