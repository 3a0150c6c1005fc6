// A BrowserAPI answering what a unit test scripts and noting each call, so that the handlers run
// without a JVM.
#ifndef BOOKMARKSPLUGIN_TESTS_SCRIPTEDBROWSER_H
#define BOOKMARKSPLUGIN_TESTS_SCRIPTEDBROWSER_H

#include <string>
#include <vector>

#include "BrowserAPI.h"

struct ScriptedBrowser : public Container::BrowserAPI {
    bool answer = true;          // of add, delete, edit, get and the list
    bool revisionKnown = true;
    std::string revision = "42";
    std::string newId = "9";
    Container::SharedPtr<Container::BookMark> record{new Container::BookMark()};
    Container::SharedPtr<Container::BookMarkList> page{new Container::BookMarkList()};
    std::vector<std::string> calls;

    bool addBookmark(Container::SharedPtr<Container::BookMark>& b) override {
        calls.push_back("add " + b->url + "|" + b->title);
        if (answer) b->id = newId;
        return answer;
    }
    bool deleteBookmark(const std::string& id) override {
        calls.push_back("delete " + id);
        return answer;
    }
    bool editBookmark(const Container::SharedPtr<Container::BookMark>& b) override {
        calls.push_back("edit " + b->id + "|" + b->url + "|" + b->title);
        return answer;
    }
    bool get(std::string id, Container::SharedPtr<Container::BookMark>* b) override {
        calls.push_back("get " + id);
        if (answer) *b = record;
        return answer;
    }
    bool getBookmarkList(unsigned startIndex, unsigned maxItems, Container::BookMark::SORTS sort,
                         Container::SharedPtr<Container::BookMarkList>* list) override {
        calls.push_back("list " + std::to_string(startIndex) + " " + std::to_string(maxItems) + " " +
                        std::to_string(static_cast<int>(sort)));
        if (answer) *list = page;
        return answer;
    }
    bool getRevision(std::string* r) override {
        calls.push_back("revision");
        if (revisionKnown) *r = revision;
        return revisionKnown;
    }
};

// The browser instance() hands out; fresh for each test.
ScriptedBrowser& browser();
void freshBrowser();

#endif
