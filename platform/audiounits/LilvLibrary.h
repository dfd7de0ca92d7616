#pragma once
// Private to the audio units: lilv's functions (and with it serd, sord and
// sratom), reached through a table filled when LV2 plug-ins are first
// instantiated, so that the four libraries are not mapped into every process
// at start-up. The program never loads a whole world (lilv_world_load_all):
// the scan helper reads the bundles, and the program loads only the bundles
// of the plug-ins it runs. Only this file includes lilv's header; a function
// missing from the list fails to link (the library is linked with
// --no-undefined). An
// instance's activate, connect and run calls are lilv's inline functions,
// which call the plug-in directly and need no entry here.

#include <lilv/lilv.h>

#define SONAVEL_LILV_FUNCTIONS(X) \
    X(lilv_free) \
    X(lilv_instance_free) \
    X(lilv_new_uri) \
    X(lilv_node_as_uri) \
    X(lilv_node_free) \
    X(lilv_nodes_contains) \
    X(lilv_nodes_free) \
    X(lilv_nodes_size) \
    X(lilv_plugin_get_bundle_uri) \
    X(lilv_plugin_get_num_ports) \
    X(lilv_plugin_get_port_by_index) \
    X(lilv_plugin_get_uri) \
    X(lilv_plugin_instantiate) \
    X(lilv_plugins_get_by_uri) \
    X(lilv_port_get_value) \
    X(lilv_port_has_property) \
    X(lilv_port_is_a) \
    X(lilv_state_free) \
    X(lilv_state_new_from_instance) \
    X(lilv_state_new_from_string) \
    X(lilv_state_new_from_world) \
    X(lilv_state_restore) \
    X(lilv_state_to_string) \
    X(lilv_world_get_all_plugins) \
    X(lilv_world_load_bundle) \
    X(lilv_world_load_specifications) \
    X(lilv_world_new)

namespace lilvlibrary {

struct Functions {
#define SONAVEL_LILV_POINTER(name) decltype(&::name) name = nullptr;
    SONAVEL_LILV_FUNCTIONS(SONAVEL_LILV_POINTER)
#undef SONAVEL_LILV_POINTER
};

// Loads the libraries on the first call; every pointer is null when they
// cannot be loaded (available() says which).
const Functions& api();
bool available();

}  // namespace lilvlibrary

#ifndef SONAVEL_LILV_LOADER
#define lilv_free (::lilvlibrary::api().lilv_free)
#define lilv_instance_free (::lilvlibrary::api().lilv_instance_free)
#define lilv_new_uri (::lilvlibrary::api().lilv_new_uri)
#define lilv_node_as_uri (::lilvlibrary::api().lilv_node_as_uri)
#define lilv_node_free (::lilvlibrary::api().lilv_node_free)
#define lilv_nodes_contains (::lilvlibrary::api().lilv_nodes_contains)
#define lilv_nodes_free (::lilvlibrary::api().lilv_nodes_free)
#define lilv_nodes_size (::lilvlibrary::api().lilv_nodes_size)
#define lilv_plugin_get_bundle_uri (::lilvlibrary::api().lilv_plugin_get_bundle_uri)
#define lilv_plugin_get_num_ports (::lilvlibrary::api().lilv_plugin_get_num_ports)
#define lilv_plugin_get_port_by_index (::lilvlibrary::api().lilv_plugin_get_port_by_index)
#define lilv_plugin_get_uri (::lilvlibrary::api().lilv_plugin_get_uri)
#define lilv_plugin_instantiate (::lilvlibrary::api().lilv_plugin_instantiate)
#define lilv_plugins_get_by_uri (::lilvlibrary::api().lilv_plugins_get_by_uri)
#define lilv_port_get_value (::lilvlibrary::api().lilv_port_get_value)
#define lilv_port_has_property (::lilvlibrary::api().lilv_port_has_property)
#define lilv_port_is_a (::lilvlibrary::api().lilv_port_is_a)
#define lilv_state_free (::lilvlibrary::api().lilv_state_free)
#define lilv_state_new_from_instance (::lilvlibrary::api().lilv_state_new_from_instance)
#define lilv_state_new_from_string (::lilvlibrary::api().lilv_state_new_from_string)
#define lilv_state_new_from_world (::lilvlibrary::api().lilv_state_new_from_world)
#define lilv_state_restore (::lilvlibrary::api().lilv_state_restore)
#define lilv_state_to_string (::lilvlibrary::api().lilv_state_to_string)
#define lilv_world_get_all_plugins (::lilvlibrary::api().lilv_world_get_all_plugins)
#define lilv_world_load_bundle (::lilvlibrary::api().lilv_world_load_bundle)
#define lilv_world_load_specifications (::lilvlibrary::api().lilv_world_load_specifications)
#define lilv_world_new (::lilvlibrary::api().lilv_world_new)
#endif
