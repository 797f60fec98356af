#pragma once

// The stand-in for TDLib's JSON library exports td_create_client_id, td_send, td_receive and
// td_execute like the real one, plus this control function for tests. It takes a JSON
// command and returns JSON text, valid until the next call on the same thread:
//   {"reset": SCRIPT}   forget clients, queued objects and records; play SCRIPT from now on
//   {"set": SCRIPT}     merge SCRIPT's keys into the current script
//   {"get": "requests" | "sent" | "executed" | "clients"}
//   {"incoming": {"chat_id": N, "text": "..."}}   a new message for every ready client; a
//       "content" object replaces the text message (a photo: {"@type": "messagePhoto", ...}),
//       "is_outgoing": true makes it one the account wrote on another device
// The script (all keys optional):
//   "account": {"phone", "code", "password", "id", "first_name", "last_name", "username"}
//   "phone_error": {"code", "message"}            answer to setAuthenticationPhoneNumber
//   "errors": {"method": {"code", "message"}}     answer to any method
//   "silent": ["method", ...]                     never answered
//   "chats": [{"kind": "channel|supergroup|basic|private|bot|secret", "raw_id": N,
//              "title": "...", "members": N, "full_members": N,
//              "send": "ok|no_write|forbidden_later|flood:N|flood_once:N|error:TEXT|never"}]
// The authorisation is kept in td.binlog inside the database directory, so a later client
// on the same directory starts logged in, as with TDLib. TDJSON_STAND_IN_SCRIPT names a
// file with a script to start with.
extern "C" const char* tdjson_stand_in_control(const char* command);
