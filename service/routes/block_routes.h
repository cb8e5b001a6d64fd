#pragma once

namespace ostrel::service {

class Service;

/// The signed-in user's own block list, under "/v1/blocks" (token needed), kept per user and
/// listed in the order the ids were blocked (time, then id):
/// - GET: {"ids": [...]};
/// - POST {"add": [ids], "remove": [ids]} (each optional, at most 500 ids): blocks and unblocks,
///   then answers like GET. Ids are not checked against known users: a client syncs what it has.
void registerBlockRoutes(Service& service);

}  // namespace ostrel::service
