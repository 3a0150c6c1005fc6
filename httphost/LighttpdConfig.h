// lighttpd.conf, written from the template with the host's paths and settings.
#ifndef CONTAINER_LIGHTTPDCONFIG_H
#define CONTAINER_LIGHTTPDCONFIG_H

#include <map>
#include <string>

namespace Container {

// Writes lighttpd.conf in the data folder from the template ("lighttpd.conf.in" there, or ours);
// the port and the workers' grace period are the ones the host read while it loaded.
void writeLighttpdConf(const std::string& port, int gracePeriod);

// Fills the lighttpd configuration template: every "@NAME@" whose name is in the table.
std::string fillTemplate(const std::string& text, const std::map<std::string, std::string>& values);

}  // namespace Container

#endif
