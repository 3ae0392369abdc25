// eigen_listing.h - the EIGEN listing: eigenvalues in stability order with frequency and
// damping, and the eigenvectors, built on the general eigenproblem of eigen.h.
#ifndef TORV_ANALYSIS_EIGEN_LISTING_H
#define TORV_ANALYSIS_EIGEN_LISTING_H

#include <string>

namespace torv {

class Executive;

// The EIGEN action on the state matrix a (ns x ns, column-major; overwritten): the
// eigenvalues in stability order with frequency and damping, and the unit eigenvectors when
// vectors is set, to the print unit (the eigenvalue lines always to the display unit too;
// the vector listing under display). Nothing for ns = 0.
void eigenListing(Executive& exec, int ns, double* a, bool vectors, bool display);

// The eigenvalue layout, shared with the zero listing: the heading (the complex columns when
// any value is complex), and the line of one value into text. A real value or the negative
// member of a pair gets a line and advances the running number (by 2 for a pair, whose line
// shows both members); a positive imaginary part gets none (false).
std::string eigenvalueHeading(bool complex);
bool eigenvalueLine(std::string& text, int& number, float re, float im);

}  // namespace torv

#endif
