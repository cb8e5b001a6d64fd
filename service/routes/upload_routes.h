#pragma once

namespace ostrel::service {

class Service;

/// Uploaded files, kept in the data folder's "files" folder under random names (token needed to
/// upload, not to read: their addresses are unguessable):
/// - POST "/media/upload" (outside "/v1"): multipart field "file", answering {"url", "kind", "name",
///   "mime", "size"}, "kind" being image, video, audio or file;
/// - POST "/v1/files/upload-url": the same field, answering {"url"};
/// - GET "/files/{id}": the bytes; a "Range: bytes=<first>-[<last>]" request gets 206 with that part.
///   Only images, audio and video are served as their type; anything else as a download.
void registerUploadRoutes(Service& service);

}  // namespace ostrel::service
