// lighttpd.conf, written from the template with the host's paths and settings.
#ifndef CONTAINER_LIGHTTPDCONFIG_H
#define CONTAINER_LIGHTTPDCONFIG_H

#include <map>
#include <string>

namespace Container {

// Writes lighttpd.conf in the data folder from the template ("lighttpd.conf.in" there, or ours);
// the port and the workers' grace period are the ones the host read while it loaded.
void writeLighttpdConf(const std::string& port, int gracePeriod);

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
