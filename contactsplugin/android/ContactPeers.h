// The Java faces of the contact records (package com.norvane.vorla.service.phonebook): wrapping a
// record in a new Java object, and the holder behind a Java object. A peer's `peer` field holds the
// full address of a heap-allocated Container::SharedPtr.
#ifndef CONTACTSPLUGIN_ANDROID_CONTACTPEERS_H
#define CONTACTSPLUGIN_ANDROID_CONTACTPEERS_H

#include <jni.h>

#include "ContactRecords.h"
#include "ContainerJNI.h"
#include "Resource.h"

#define CONTACTS_EXPORT __attribute__((visibility("default")))

// Each make function returns a new local reference sharing the record, or null (any Java exception
// left pending) when the object cannot be made. Each extract function returns the holder of the
// Java object, or null for a null object or a released peer.
CONTACTS_EXPORT jobject makeJContact(JNIEnv* env, const Container::SharedPtr<Contact>& contact);
CONTACTS_EXPORT Container::SharedPtr<Contact>* extractJContactPeer(JNIEnv* env, jobject contact);

CONTACTS_EXPORT jobject makeJAccountPeer(JNIEnv* env, const Container::SharedPtr<Account>& account);
CONTACTS_EXPORT Container::SharedPtr<Account>* extractJAccountPeer(JNIEnv* env, jobject account);

CONTACTS_EXPORT jobject makeJContactCapabilitiesPeer(JNIEnv* env, const Container::SharedPtr<ContactCapabilities>& capabilities);
CONTACTS_EXPORT Container::SharedPtr<ContactCapabilities>* extractJContactCapabilitiesPeer(JNIEnv* env, jobject capabilities);

CONTACTS_EXPORT jobject makeJLogoResource(JNIEnv* env, const Container::SharedPtr<CommonPlugin::Resource>& logo);
// Also null for an object that is not a LogoResource (Java hands pictures over as any Resource).
CONTACTS_EXPORT Container::SharedPtr<CommonPlugin::Resource>* extractResourcePeer(JNIEnv* env, jobject logo);

// A Java AccountList as a record list: false (with an error logged) when Java throws or hands back
// a null array or a null or released account. The list is made only when the pointer is given.
bool loadAccountArrayToList(Container::JVMScope& scope, Container::SharedPtr<AccountList>* list, jobject javaList);

#undef CONTACTS_EXPORT

#endif
