#pragma once
// The common state of the protocol's XML readers and writers: one property
// tree holding a message document (the declaration, then one Root element
// whose children are records and whose values are attributes) and the flag
// that tells a caller whether the last parse produced a usable tree.
//
// One thread at a time: a worker belongs to the handler that reads or
// builds one message.

#include <boost/property_tree/ptree.hpp>

class CVRXMLWorker {
public:
    CVRXMLWorker() = default;
    virtual ~CVRXMLWorker();

    // True when the body given to the last parse was not usable (not
    // well-formed, or nested too deeply). Never set by a creator.
    bool HasError() const { return m_error; }

    // The document as last read or built.
    const boost::property_tree::ptree& GetTree() const { return m_tree; }

protected:
    boost::property_tree::ptree m_tree;
    bool m_error = false;
};
