// The shared vocabulary of every service: JSON member names, request parameter names, search
// qualifiers, vCard property names and the paging and time-out defaults.
//
// Every text is a constant pointer to a literal, and the numbers are constants: all of them are
// constant-initialised data, so other libraries may read them from their own static initialisers.
#ifndef SVCBASE_CONSTANTS_H
#define SVCBASE_CONSTANTS_H

#include <stdint.h>

#include "SvcbaseExport.h"

namespace CommonPlugin {
namespace Constants {

// A const at namespace scope is private to its source file unless declared extern, so the
// definitions must see this header or repeat the extern, or users fail to link. A new name needs
// both this declaration and a definition. The first const protects the characters, the second the
// pointer. Comparing two of these with == compares addresses; use strcmp or a std::string to
// compare the text.
SVCBASE_EXPORT extern const char* const accepted;
SVCBASE_EXPORT extern const char* const account;
SVCBASE_EXPORT extern const char* const accountName;
SVCBASE_EXPORT extern const char* const accountType;
SVCBASE_EXPORT extern const char* const ackQId;
// aemail, aname, arelationship, astatus and atype stand beside email, name, relationship, status
// and type as constants of their own. Exchanging one for the other compiles without a warning,
// since they all have the same type, so check the prefix when copying code.
SVCBASE_EXPORT extern const char* const aemail;
SVCBASE_EXPORT extern const char* const aid;
SVCBASE_EXPORT extern const char* const albumArt;
SVCBASE_EXPORT extern const char* const albumId;
SVCBASE_EXPORT extern const char* const albumTitle;
SVCBASE_EXPORT extern const char* const alert;
SVCBASE_EXPORT extern const char* const allday;
SVCBASE_EXPORT extern const char* const aname;
SVCBASE_EXPORT extern const char* const arelationship;
SVCBASE_EXPORT extern const char* const artistName;
SVCBASE_EXPORT extern const char* const astatus;
SVCBASE_EXPORT extern const char* const attendee;
SVCBASE_EXPORT extern const char* const attendees;
SVCBASE_EXPORT extern const char* const atype;
SVCBASE_EXPORT extern const char* const autoUnsubscribeTimeout;
SVCBASE_EXPORT extern const char* const available;
// begin, end and size share their names with std function templates (std::size since C++17). A
// source file that has using directives for both std and this namespace finds the unqualified
// names ambiguous; write Constants::begin there.
SVCBASE_EXPORT extern const char* const begin;
SVCBASE_EXPORT extern const char* const body;
SVCBASE_EXPORT extern const char* const business;
SVCBASE_EXPORT extern const char* const businessPostalAddress;
SVCBASE_EXPORT extern const char* const busy;
SVCBASE_EXPORT extern const char* const calendars;
// Not the same constant as calendarId further down. The identifier does not show which spelling
// the text has, so look at the definition before choosing between the two.
SVCBASE_EXPORT extern const char* const calendar_id;
SVCBASE_EXPORT extern const char* const city;
SVCBASE_EXPORT extern const char* const color;
SVCBASE_EXPORT extern const char* const complete;
SVCBASE_EXPORT extern const char* const country;
SVCBASE_EXPORT extern const char* const dateAdded;
SVCBASE_EXPORT extern const char* const dateModified;
SVCBASE_EXPORT extern const char* const dateTaken;
SVCBASE_EXPORT extern const char* const declined;
// The plain word is a C++ keyword, hence the underscore, as with _private and _public. Such a
// name, an underscore and then a lower-case letter, is reserved only in the global namespace, so
// it must stay inside this one.
SVCBASE_EXPORT extern const char* const _default;
SVCBASE_EXPORT extern const char* const defaultPhoneNo;
SVCBASE_EXPORT extern const char* const defaultNoSupported;
SVCBASE_EXPORT extern const char* const decodeMimeTypes;
SVCBASE_EXPORT extern const char* const description;
SVCBASE_EXPORT extern const char* const destination;
SVCBASE_EXPORT extern const char* const destinationContactId;
SVCBASE_EXPORT extern const char* const destinationName;
SVCBASE_EXPORT extern const char* const dot;
SVCBASE_EXPORT extern const char* const dtend;
// dtstart and dtend are separate from start, begin and end; none of them is an alias of another,
// so a reader and a writer of the same member must use the same constant.
SVCBASE_EXPORT extern const char* const dtstart;
SVCBASE_EXPORT extern const char* const due_date;
SVCBASE_EXPORT extern const char* const duration;
SVCBASE_EXPORT extern const char* const encodeMimeTypes;
SVCBASE_EXPORT extern const char* const email;
SVCBASE_EXPORT extern const char* const end;
SVCBASE_EXPORT extern const char* const eventReminderSupported;
SVCBASE_EXPORT extern const char* const event_id;
SVCBASE_EXPORT extern const char* const favourite;
SVCBASE_EXPORT extern const char* const favouritesSupported;
SVCBASE_EXPORT extern const char* const fileName;
SVCBASE_EXPORT extern const char* const firstName;
SVCBASE_EXPORT extern const char* const flags;
SVCBASE_EXPORT extern const char* const folderId;
SVCBASE_EXPORT extern const char* const folderName;
SVCBASE_EXPORT extern const char* const forYearsSupported;
SVCBASE_EXPORT extern const char* const genre;
// A text like its neighbours, despite the name: it cannot be used as a flags number.
SVCBASE_EXPORT extern const char* const defaultFlags;
// This is a text, and the number is defaultTimeOutValue at the end of the list. Assigning this one
// to a float does not compile, but streaming it does, and would print the text in place of 1000.
SVCBASE_EXPORT extern const char* const defaultTimeOut;
SVCBASE_EXPORT extern const char* const faxPhoneNo;
SVCBASE_EXPORT extern const char* const groupBy;
SVCBASE_EXPORT extern const char* const hasLogo;
SVCBASE_EXPORT extern const char* const height;
SVCBASE_EXPORT extern const char* const homeEmail;
SVCBASE_EXPORT extern const char* const homePhoneNo;
SVCBASE_EXPORT extern const char* const home;
SVCBASE_EXPORT extern const char* const homePostalAddress;
SVCBASE_EXPORT extern const char* const id;
// POSIX systems also declare a function index in strings.h. The namespace keeps the two apart, but
// after a using directive for this namespace the unqualified name can be ambiguous.
SVCBASE_EXPORT extern const char* const index;
SVCBASE_EXPORT extern const char* const instances;
SVCBASE_EXPORT extern const char* const invalidId;
SVCBASE_EXPORT extern const char* const invited;
SVCBASE_EXPORT extern const char* const isSelectedRingtone;
SVCBASE_EXPORT extern const char* const items;
SVCBASE_EXPORT extern const char* const itemFilter;
SVCBASE_EXPORT extern const char* const jobTitle;
SVCBASE_EXPORT extern const char* const lastName;
SVCBASE_EXPORT extern const char* const location;
SVCBASE_EXPORT extern const char* const logoHeight;
SVCBASE_EXPORT extern const char* const logoMimeType;
SVCBASE_EXPORT extern const char* const logoPath;
SVCBASE_EXPORT extern const char* const logoWidth;
// The name of the setting only; the number to use when none is given is defaultMaxItems.
SVCBASE_EXPORT extern const char* const maxItems;
SVCBASE_EXPORT extern const char* const method;
SVCBASE_EXPORT extern const char* const mimeType;
SVCBASE_EXPORT extern const char* const minutes;
SVCBASE_EXPORT extern const char* const mobilePhoneNo;
SVCBASE_EXPORT extern const char* const multiEventReminderSupported;
SVCBASE_EXPORT extern const char* const multiTaskReminderSupported;
SVCBASE_EXPORT extern const char* const nackQId;
SVCBASE_EXPORT extern const char* const name;
SVCBASE_EXPORT extern const char* const nickName;
SVCBASE_EXPORT extern const char* const numAlbums;
SVCBASE_EXPORT extern const char* const numItems;
SVCBASE_EXPORT extern const char* const numTracks;
SVCBASE_EXPORT extern const char* const none;
SVCBASE_EXPORT extern const char* const note;
// Since C++17 std has a template of this name, so the unqualified name is ambiguous where both
// namespaces are opened with using directives.
SVCBASE_EXPORT extern const char* const optional;
SVCBASE_EXPORT extern const char* const organisation;
SVCBASE_EXPORT extern const char* const organizer;
SVCBASE_EXPORT extern const char* const otherEmail;
SVCBASE_EXPORT extern const char* const otherPhoneNo;
SVCBASE_EXPORT extern const char* const ownerToken;
SVCBASE_EXPORT extern const char* const pagerPhoneNo;
SVCBASE_EXPORT extern const char* const path;
SVCBASE_EXPORT extern const char* const payphonePhoneNumber;
SVCBASE_EXPORT extern const char* const performer;
SVCBASE_EXPORT extern const char* const photoId;
SVCBASE_EXPORT extern const char* const pingInterval;
SVCBASE_EXPORT extern const char* const platform;
SVCBASE_EXPORT extern const char* const previousState;
SVCBASE_EXPORT extern const char* const _private;
SVCBASE_EXPORT extern const char* const privacy;
SVCBASE_EXPORT extern const char* const privatePhoneNumber;
SVCBASE_EXPORT extern const char* const _public;
SVCBASE_EXPORT extern const char* const publishToken;
SVCBASE_EXPORT extern const char* const recurrenceSingleDeleteSupport;
SVCBASE_EXPORT extern const char* const recurrenceSingleEditSupport;
SVCBASE_EXPORT extern const char* const relationship;
SVCBASE_EXPORT extern const char* const releaseDate;
SVCBASE_EXPORT extern const char* const reminders;
SVCBASE_EXPORT extern const char* const required;
SVCBASE_EXPORT extern const char* const resourceType;
SVCBASE_EXPORT extern const char* const rid;
// rmethod and rminutes exist beside method and minutes and are separate constants; keep a reader
// and its writer on the same one.
SVCBASE_EXPORT extern const char* const rmethod;
SVCBASE_EXPORT extern const char* const rminutes;
SVCBASE_EXPORT extern const char* const rootFolder;
SVCBASE_EXPORT extern const char* const rotateSupported;
SVCBASE_EXPORT extern const char* const rrule;
SVCBASE_EXPORT extern const char* const runMediaScanner;
SVCBASE_EXPORT extern const char* const searchQuery;
SVCBASE_EXPORT extern const char* const selected;
SVCBASE_EXPORT extern const char* const simFields;
SVCBASE_EXPORT extern const char* const size;
SVCBASE_EXPORT extern const char* const speaker;
SVCBASE_EXPORT extern const char* const services;
SVCBASE_EXPORT extern const char* const showTimeAs;
SVCBASE_EXPORT extern const char* const sms;
SVCBASE_EXPORT extern const char* const smsDraftsSupported;
SVCBASE_EXPORT extern const char* const smsMultiPartSupported;
// These four are texts, not the limits themselves. Comparing a length with one of them does not
// compile, and the numbers have to come from elsewhere.
SVCBASE_EXPORT extern const char* const smsSearchLengthMin;
SVCBASE_EXPORT extern const char* const smsSearchLengthMax;
SVCBASE_EXPORT extern const char* const smsSearchMaxItemsMin;
SVCBASE_EXPORT extern const char* const smsSearchMaxItemsMax;
// The name only; the number that goes with it is defaultStartIndex.
SVCBASE_EXPORT extern const char* const startIndex;
SVCBASE_EXPORT extern const char* const status;
SVCBASE_EXPORT extern const char* const street;
SVCBASE_EXPORT extern const char* const start;
SVCBASE_EXPORT extern const char* const state;
SVCBASE_EXPORT extern const char* const sort;
SVCBASE_EXPORT extern const char* const subscribeToken;
SVCBASE_EXPORT extern const char* const subQid;
SVCBASE_EXPORT extern const char* const suffix;
SVCBASE_EXPORT extern const char* const taskSupported;
SVCBASE_EXPORT extern const char* const taskAccountSupported;
SVCBASE_EXPORT extern const char* const taskReminderSupported;
SVCBASE_EXPORT extern const char* const telNum;
SVCBASE_EXPORT extern const char* const tentative;
SVCBASE_EXPORT extern const char* const text;
SVCBASE_EXPORT extern const char* const textSearchSupported;
SVCBASE_EXPORT extern const char* const threadId;
SVCBASE_EXPORT extern const char* const thumnailRequired;
SVCBASE_EXPORT extern const char* const title;
SVCBASE_EXPORT extern const char* const timeout;
SVCBASE_EXPORT extern const char* const timezone;
SVCBASE_EXPORT extern const char* const timezoneOffset;
SVCBASE_EXPORT extern const char* const timezones;
// Separate from ownerToken, publishToken and subscribeToken. All four have the same type, so
// passing the wrong one is not caught when compiling.
SVCBASE_EXPORT extern const char* const token;
SVCBASE_EXPORT extern const char* const trackId;
SVCBASE_EXPORT extern const char* const type;
SVCBASE_EXPORT extern const char* const unknownPhoneNumber;
SVCBASE_EXPORT extern const char* const url;
SVCBASE_EXPORT extern const char* const userId;
// The four vc names repeat jobTitle, nickName, note and organisation with a prefix. They are
// constants of their own, so a change to the text of one set does not reach the other, and neither
// set should be used in place of the other.
SVCBASE_EXPORT extern const char* const vcJobTitle;
SVCBASE_EXPORT extern const char* const vcNickName;
SVCBASE_EXPORT extern const char* const vcNote;
SVCBASE_EXPORT extern const char* const vcOrganisation;
SVCBASE_EXPORT extern const char* const videoId;
SVCBASE_EXPORT extern const char* const volume;
SVCBASE_EXPORT extern const char* const webServicesCommonUrl;
SVCBASE_EXPORT extern const char* const width;
SVCBASE_EXPORT extern const char* const withEmails;
SVCBASE_EXPORT extern const char* const withBorder;
SVCBASE_EXPORT extern const char* const withPhoneNumber;
SVCBASE_EXPORT extern const char* const workEmail;
SVCBASE_EXPORT extern const char* const workPhoneNo;
SVCBASE_EXPORT extern const char* const zipCode;
// From here on the names no longer follow the rough alphabetical order above. Search the whole
// list before adding one: declaring the same extern constant twice is legal, so the header itself
// would not reveal a duplicate.
SVCBASE_EXPORT extern const char* const creationTimestamp;
SVCBASE_EXPORT extern const char* const unsubscribeMessageBody;
SVCBASE_EXPORT extern const char* const filter;
SVCBASE_EXPORT extern const char* const lastModifiedTimestamp;
SVCBASE_EXPORT extern const char* const maxDepth;
SVCBASE_EXPORT extern const char* const folder;
SVCBASE_EXPORT extern const char* const synchronous;
SVCBASE_EXPORT extern const char* const source;
SVCBASE_EXPORT extern const char* const fileExtension;
// These three are texts too, not the sizes.
SVCBASE_EXPORT extern const char* const simNameMaxSize;
SVCBASE_EXPORT extern const char* const simNumberMaxSize;
SVCBASE_EXPORT extern const char* const simEmailMaxSize;
SVCBASE_EXPORT extern const char* const calendarId;
SVCBASE_EXPORT extern const char* const callStatus;
SVCBASE_EXPORT extern const char* const network;
SVCBASE_EXPORT extern const char* const sourceContactId;
SVCBASE_EXPORT extern const char* const sourceName;
SVCBASE_EXPORT extern const char* const timestamp;

// The numbers have no initialiser here, so users read them at run time: they cannot serve as array
// bounds, case labels or template arguments. In return, a changed value needs only the defining
// library rebuilt.
SVCBASE_EXPORT extern const float defaultTimeOutValue;  // 1000.0
// Signed, so take care when adding it to a start index that came from a request: 2147473647 is the
// largest start to which 10000 can be added without overflowing int32_t. Compared with a size_t it
// is converted to unsigned, which is harmless for this positive value.
SVCBASE_EXPORT extern const int32_t defaultMaxItems;    // 10000
SVCBASE_EXPORT extern const int32_t defaultStartIndex;  // 0

}  // namespace Constants
}  // namespace CommonPlugin

#endif
