// View files (*.vew): the whole working set in one text file, so that it opens again in one
// step. Each occupied slot is a group of statements, one a line, ended by CR LF:
//
//   Driver DBE_NTX                  when the slot's driver is not the first one
//   File /DATA/CLIENTS.DBF          always: the slot's file as opened
//   Index /DATA/CLIENTS.NTX         the active order's index file (NTX) ...
//   Order NAME                      ... or its tag name (other drivers)
//   Filter CITY = 'Omsk'            the work area's filter
//   RELATION CLIENT_ID ORDERS       up to three: key expression and child alias
//   NAMES Client,Total              the browse's own column titles ...
//   FIELDS NAME,TRANSFORM(SUM,'@(') ... and their expressions
//
// A physical line that grows past 90 characters is continued after "&"; the reader joins
// such lines back (the line reader's continuation). Lines beginning with ";" are comments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kwz {

// WRVIEW(file): writes the view of all occupied slots, replacing the file.
void WRVIEW(const std::string& file);
// RDVIEW(file): opens the view's tables into new slots after the occupied ones and restores
// their orders, filters, relations and columns; the first of them becomes the current slot.
void RDVIEW(const std::string& file);

// The splitters of the view reader, over the line STROKA from the position POZ1 (named
// variables of RDVIEW): the next blank-separated word in upper case ("" at the end), and the
// next comma-separated element outside brackets (none at the end).
std::string NEXTWORD();
std::optional<std::string> EL_NEXT();
// The position of the first character of code 32 or below, the last character excepted; 0.
int WORDEND(std::string_view text);

}  // namespace kwz
