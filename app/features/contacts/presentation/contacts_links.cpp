/*
 * Gives the three opener providers empty std::function values by default. Calling an empty one
 * throws std::bad_function_call, so a reader tests the value first, as openRegisterAgent() does on
 * the contacts page.
 */
#include "app/features/contacts/presentation/contacts_links.h"

#include "app/framework/state/providers.h"

namespace ostrel {

const Provider<ContactsPageOpener> contactsRegisterAgentOpenerProvider{
    QStringLiteral("contactsRegisterAgentOpenerProvider"), [](Ref&) { return ContactsPageOpener(); }};
const Provider<ContactModerationOpener> contactModerationOpenerProvider{
    QStringLiteral("contactModerationOpenerProvider"), [](Ref&) { return ContactModerationOpener(); }};
const Provider<ContactTextForwarder> contactTextForwarderProvider{QStringLiteral("contactTextForwarderProvider"),
                                                                  [](Ref&) { return ContactTextForwarder(); }};

}  // namespace ostrel
