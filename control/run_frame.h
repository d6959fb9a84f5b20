#pragma once

// What a solver's main builds on its frame and publishes for the run: the two contact
// managers and the label table. They are withdrawn and destroyed in reverse order.

#include "contact/contact_library.h"
#include "control/model/label_table.h"

struct RunFrame {
    lib3::ContactManager manager3;
    lib6::ContactManager manager6;
    LabelTable labels;

    RunFrame()
    {
        lib3::contactManager = &manager3;
        lib6::contactManager = &manager6;
        label_table = &labels;
    }
    ~RunFrame()
    {
        label_table = nullptr;
        lib6::contactManager = nullptr;
        lib3::contactManager = nullptr;
    }
    RunFrame(const RunFrame&) = delete;
    RunFrame& operator=(const RunFrame&) = delete;
};
