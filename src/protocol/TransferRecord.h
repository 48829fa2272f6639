#pragma once
// The transfer record (TransferInfo and File) of an upload (2005) and of a
// late digest (2010), read two ways that must agree: without a document
// tree, element by element, which is how every such body is read (one comes
// with every uploaded file, and a tree for its two elements costs more than
// the rest of the message's handling together); and from the tree of the
// message reader, which decides the bodies the first way declines. Both
// follow the catalogue's field rules: a missing attribute or an unreadable
// number gives the field's default.
//
// Stateless; safe from any thread on distinct records.

#include <string_view>

#include <boost/property_tree/ptree.hpp>

#include "store/CTransferMediaFileInfo.h"

namespace transfer_record {

// The record of `body` (the text ends at its first zero byte), read without
// a tree. False, with `transfer` untouched, when the body is nested too
// deeply, holds more nodes than a tree may, or is not well-formed: the tree
// reading then refuses it too, with its log line. It accepts exactly what
// the tree reader accepts and reads the same fields from it.
bool ReadWithoutTree(std::string_view body, CTransferMediaFileInfo& transfer);

// The record from the tree reader's first Root/TransferInfo and Root/File
// (nullptr for a missing one).
void ReadFromTree(const boost::property_tree::ptree* info,
                  const boost::property_tree::ptree* file, CTransferMediaFileInfo& transfer);

}  // namespace transfer_record
