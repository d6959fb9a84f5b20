#pragma once

// Option paintcontacts: a displacement field that shows the contacts, written to the
// results file in place of the solution.

// Whether the run paints its contacts: the model has contacts and the option is given;
// with the option final after the solution, otherwise instead of it.
bool PaintsContacts(bool after_solution);

// Paints the contacts of the model's manager (the processed contacts, or with the option
// raw the pairs as read) and writes them as the displacements of the results file.
void WritePaintedContacts();
