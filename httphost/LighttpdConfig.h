// lighttpd.conf, written from the template with the host's paths and settings.
#ifndef CONTAINER_LIGHTTPDCONFIG_H
#define CONTAINER_LIGHTTPDCONFIG_H

#include <map>
#include <string>

namespace Container {

// Writes lighttpd.conf in the data folder from the template ("lighttpd.conf.in" there, or ours);
// the port and the workers' grace period are the ones the host read while it loaded. "" once it
// is written whole; otherwise why not, the file then as it was (never to be used by this start).
std::string writeLighttpdConf(const std::string& port, int gracePeriod);

// The file lighttpd's own words go to (VORLA_LOG's lighttpd-error.log): its error log, and what it
// says on its standard error before it has opened that (a failed bind among them), which the
// shim that runs it copies there.
std::string lighttpdErrorLog();

// The cookie the web UI's pages set, "name=value"; a browser's request for a service must carry it
// (or show otherwise that a page of the phone's made it). Its value is random and kept in the data
// folder (web-ui-cookie, for its owner only), so that it outlives restarts and a browser's cookie
// stays good; its name holds the port, so that phones at one address on other ports do not
// replace each other's.
std::string webUiCookie(const std::string& dataFolder, const std::string& port);

// Removes from lighttpd's upload folder the files of bodies ("lighttpd-upload-*", regular files
// only) that a lighttpd ended by force left there; one that stops as asked removes its own. The
// number removed.
int removeLeftBodyFiles(const std::string& uploadFolder);

// After lighttpd has ended: removes the cards' buffer folders and the body files left in the
// internal one, so that neither a stop nor a killed lighttpd leaves a body behind.
void removeBodyBuffers();

// Fills the lighttpd configuration template: every "@NAME@" whose name is in the table.
std::string fillTemplate(const std::string& text, const std::map<std::string, std::string>& values);

}  // namespace Container

#endif
