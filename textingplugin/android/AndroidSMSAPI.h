// The SMS backend: text messages kept by the application, reached through the static Java
// methods of com.norvane.vorla.service.messaging.SMSPlugin. The folders are its own table.
#ifndef TEXTINGPLUGIN_ANDROID_ANDROIDSMSAPI_H
#define TEXTINGPLUGIN_ANDROID_ANDROIDSMSAPI_H

#include <map>
#include <string>

#include "JavaPluginLifetime.h"
#include "MessagingAPI.h"

class AndroidSMSAPI : public MessagingAPI {
public:
    // Capabilities sms and threads; the largest body it takes.
    static const int CAPABILITIES = CAP_SMS | CAP_THREADS;
    static const uint32_t SMS_MAX_SIZE = 459;

    // Tells Java the plugin is loading; raises when Java throws.
    AndroidSMSAPI();
    // Tells Java the plugin is unloading.
    ~AndroidSMSAPI() override;

    bool capabilities(int* types, uint32_t* smsMaxSize) override;
    bool send(const std::string& id) override;
    bool send(Container::SharedPtr<Message>& message) override;
    bool add(Container::SharedPtr<Message>& message) override;
    bool update(const Container::SharedPtr<Message>& message) override;
    bool remove(const std::string& id) override;
    bool get(const std::string& id, Container::SharedPtr<Message>* message) override;
    bool list(uint32_t startIndex, uint32_t maxItems, SORTS sort, Container::SharedPtr<MessageList>* list) override;
    bool search(const CommonPlugin::SearchQueryFilter& filter, uint32_t startIndex, uint32_t maxItems, SORTS sort,
                Container::SharedPtr<MessageList>* list) override;
    bool folders(Container::SharedPtr<FolderList>* folders, uint32_t* count) override;
    bool setNotificationsVisitor(const Container::SharedPtr<NotificationsVisitor>& visitor) override;
    bool getRevision(std::string* revision) override;

private:
    AndroidSMSAPI(const AndroidSMSAPI&) = delete;
    AndroidSMSAPI& operator=(const AndroidSMSAPI&) = delete;

    // By id text: "1" Inbox, "2" Sent Messages, "3" Drafts, "4" Outbox.
    std::map<std::string, Container::SharedPtr<Folder> > _folders;
    CommonPlugin::Peer::JavaPluginLifetime _java;
};

#endif
