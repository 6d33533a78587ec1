#include "web/libraries.h"

// ldns defines bool, true and false as macros unless stdbool.h came first.
#include <stdbool.h>

#include <gumbo.h>
#include <ldns/ldns.h>

#include "base/lazy_library.h"

namespace velka::web {

namespace {

LazyLibrary& ldnsLibrary() {
  static LazyLibrary library("libldns.so.3");
  return library;
}

LazyLibrary& gumboLibrary() {
  static LazyLibrary library("libgumbo.so.1");
  return library;
}

}  // namespace

Status loadDnsLibrary() { return ldnsLibrary().load(); }
Status loadHtmlParser() { return gumboLibrary().load(); }

const GumboInternalOptions* gumboDefaultOptions() {
  static auto* const options = static_cast<const GumboOptions*>(gumboLibrary().require("kGumboDefaultOptions"));
  return options;
}

}  // namespace velka::web

// --- Forwarders ---------------------------------------------------------------------------------
// Same names and signatures as in the ldns and gumbo headers (the compiler checks them against
// those declarations).

using velka::web::gumboLibrary;
using velka::web::ldnsLibrary;

#define VELKA_FORWARD_LDNS(ret, name, params, args) \
  ret name params {                                  \
    VELKA_LAZY_FUNCTION(ldnsLibrary(), name);        \
    return real args;                                \
  }
#define VELKA_FORWARD_GUMBO(ret, name, params, args) \
  ret name params {                                   \
    VELKA_LAZY_FUNCTION(gumboLibrary(), name);        \
    return real args;                                 \
  }

extern "C" {

VELKA_FORWARD_LDNS(ldns_rdf*, ldns_dname_new_frm_str, (const char* str), (str))
VELKA_FORWARD_LDNS(const char*, ldns_get_errorstr_by_id, (ldns_status err), (err))
VELKA_FORWARD_LDNS(char*, ldns_pkt_rcode2str, (ldns_pkt_rcode rcode), (rcode))
VELKA_FORWARD_LDNS(char*, ldns_rdf2str, (const ldns_rdf* rdf), (rdf))
VELKA_FORWARD_LDNS(ldns_pkt_rcode, ldns_pkt_get_rcode, (const ldns_pkt* p), (p))
VELKA_FORWARD_LDNS(ldns_status, ldns_wire2pkt, (ldns_pkt * *packet, const uint8_t* data, size_t len),
                   (packet, data, len))
VELKA_FORWARD_LDNS(ldns_rr_list*, ldns_pkt_answer, (const ldns_pkt* p), (p))
VELKA_FORWARD_LDNS(void, ldns_pkt_free, (ldns_pkt * packet), (packet))
VELKA_FORWARD_LDNS(ldns_rdf*, ldns_rdf_new_frm_str, (ldns_rdf_type type, const char* str), (type, str))
VELKA_FORWARD_LDNS(void, ldns_rdf_deep_free, (ldns_rdf * rd), (rd))
VELKA_FORWARD_LDNS(uint16_t, ldns_rdf2native_int16, (const ldns_rdf* rd), (rd))
VELKA_FORWARD_LDNS(void, ldns_resolver_set_port, (ldns_resolver * r, uint16_t p), (r, p))
VELKA_FORWARD_LDNS(void, ldns_resolver_set_recursive, (ldns_resolver * r, bool b), (r, b))
VELKA_FORWARD_LDNS(void, ldns_resolver_set_timeout, (ldns_resolver * r, struct timeval timeout), (r, timeout))
VELKA_FORWARD_LDNS(void, ldns_resolver_set_usevc, (ldns_resolver * r, bool b), (r, b))
VELKA_FORWARD_LDNS(void, ldns_resolver_set_retrans, (ldns_resolver * r, uint8_t re), (r, re))
VELKA_FORWARD_LDNS(void, ldns_resolver_set_fallback, (ldns_resolver * r, bool fallback), (r, fallback))
VELKA_FORWARD_LDNS(void, ldns_resolver_set_retry, (ldns_resolver * r, uint8_t re), (r, re))
VELKA_FORWARD_LDNS(void, ldns_resolver_set_random, (ldns_resolver * r, bool b), (r, b))
VELKA_FORWARD_LDNS(ldns_status, ldns_resolver_push_nameserver, (ldns_resolver * r, const ldns_rdf* n), (r, n))
VELKA_FORWARD_LDNS(ldns_status, ldns_resolver_send,
                   (ldns_pkt * *answer, ldns_resolver* r, const ldns_rdf* name, ldns_rr_type t, ldns_rr_class c,
                    uint16_t flags),
                   (answer, r, name, t, c, flags))
VELKA_FORWARD_LDNS(ldns_resolver*, ldns_resolver_new, (void), ())
VELKA_FORWARD_LDNS(void, ldns_resolver_deep_free, (ldns_resolver * res), (res))
VELKA_FORWARD_LDNS(ldns_rdf*, ldns_rr_rdf, (const ldns_rr* rr, size_t nr), (rr, nr))
VELKA_FORWARD_LDNS(ldns_rdf*, ldns_rr_owner, (const ldns_rr* rr), (rr))
VELKA_FORWARD_LDNS(size_t, ldns_rr_rd_count, (const ldns_rr* rr), (rr))
VELKA_FORWARD_LDNS(ldns_rr_type, ldns_rr_get_type, (const ldns_rr* rr), (rr))
VELKA_FORWARD_LDNS(size_t, ldns_rr_list_rr_count, (const ldns_rr_list* rr_list), (rr_list))
VELKA_FORWARD_LDNS(ldns_rr*, ldns_rr_list_rr, (const ldns_rr_list* rr_list, size_t nr), (rr_list, nr))

VELKA_FORWARD_GUMBO(GumboOutput*, gumbo_parse_with_options,
                    (const GumboOptions* options, const char* buffer, size_t buffer_length),
                    (options, buffer, buffer_length))
VELKA_FORWARD_GUMBO(void, gumbo_destroy_output, (const GumboOptions* options, GumboOutput* output),
                    (options, output))
VELKA_FORWARD_GUMBO(GumboAttribute*, gumbo_get_attribute, (const GumboVector* attrs, const char* name),
                    (attrs, name))

}  // extern "C"
