/*
 * Lets the rest of the program call OpenGL through typed variables as if they were ordinary
 * functions. GLExtensions::Init writes the addresses through the rows of the entry-point table,
 * and skips a row whose requirements the context does not meet. A caller therefore checks
 * Supports, Version or the pointer itself before using anything the context may lack, because
 * calling a null pointer crashes. The loader stores raw addresses without a type check, so each
 * signature and its calling convention must match the driver's. Calls act on the context that is
 * current on the calling thread.
 */
#pragma once

// One process-wide function pointer per OpenGL entry point the system calls, null until
// GLExtensions::Init loads it from the current context. Vendor forms of a core entry point fill
// the core variable, so callers always call the core name. The system headers give the types and
// constants only: their prototypes would clash with these variables, so <GL/gl.h> is never
// included.

// Windows' form of the header pulls in <windows.h> for the calling convention's name unless it is
// given, and <windows.h> brings names (Rectangle, ...) and macros that clash with the system's.
#if defined(_WIN32) && !defined(APIENTRY)
#define APIENTRY __stdcall
#endif
#include <GL/glcorearb.h>

// Constants of the entry points below that the core-profile header leaves out (the older header
// of the Windows build lacks the subgroup ones).
#ifndef GL_SUBGROUP_SUPPORTED_FEATURES_KHR
#define GL_SUBGROUP_SUPPORTED_FEATURES_KHR 0x9534
// The bits are combined in one mask read with glGetIntegerv, so test them with &, not ==. A mask
// of 0x0D (1 + 4 + 8) holds all three. The guard above tests one name and defines the four
// together.
#define GL_SUBGROUP_FEATURE_BASIC_BIT_KHR 0x00000001
#define GL_SUBGROUP_FEATURE_ARITHMETIC_BIT_KHR 0x00000004
#define GL_SUBGROUP_FEATURE_BALLOT_BIT_KHR 0x00000008
#endif
#ifndef GL_PRIMITIVE_RESTART_NV
// The NV form of primitive restart is client state, switched with glEnableClientState and
// glDisableClientState; passing it to glEnable is an error.
#define GL_PRIMITIVE_RESTART_NV 0x8558
#endif
#ifndef GL_PRIMITIVE_RESTART_INDEX_NV
// A query name for glGetIntegerv, which returns the index last set with glPrimitiveRestartIndexNV.
#define GL_PRIMITIVE_RESTART_INDEX_NV 0x8559
#endif

// Init loads this pointer, glGetString and glGetError ahead of the table, since the version and
// extensions decide which rows follow. The caller's array must fit the query: GL_VIEWPORT writes
// four integers, GL_MAJOR_VERSION one. A failed query writes nothing, so give the output a start
// value, as Init does with 0.
extern void(APIENTRYP glGetIntegerv)(GLenum pname, GLint* data);
// The string belongs to the driver and must not be freed or changed. An unaccepted name gives
// null, which InitExtensionList turns into an empty list.
extern const GLubyte*(APIENTRYP glGetString)(GLenum name);
// Returns a recorded error and clears it. The error may stem from a much earlier call, so to blame
// one call, empty the record before it and read again after it.
extern GLenum(APIENTRYP glGetError)(void);
// Takes effect once GL_CULL_FACE is enabled. GL_FRONT_AND_BACK drops every triangle, yet points
// and lines are still drawn.
extern void(APIENTRYP glCullFace)(GLenum mode);
// Winding is judged after projection, in window space. A projection that mirrors one axis turns
// counter-clockwise triangles into clockwise ones, so flipping the picture that way needs the
// opposite setting here.
extern void(APIENTRYP glFrontFace)(GLenum mode);
extern void(APIENTRYP glHint)(GLenum target, GLenum mode);
extern void(APIENTRYP glLineWidth)(GLfloat width);
extern void(APIENTRYP glPointSize)(GLfloat size);
// A core profile accepts just GL_FRONT_AND_BACK as the face; separate modes for front and back are
// an error there.
extern void(APIENTRYP glPolygonMode)(GLenum face, GLenum mode);
// Coordinates are window pixels counted from the lower-left corner. With GL_SCISSOR_TEST enabled
// the box also limits glClear and the destination of framebuffer blits, so a box left over from
// drawing leaves the rest of the target uncleared.
extern void(APIENTRYP glScissor)(GLint x, GLint y, GLsizei width, GLsizei height);
// Changes the texture bound to the target on the active unit. A sampler object bound to that unit
// takes precedence for filtering and wrapping, so a change made here may then show no effect.
extern void(APIENTRYP glTexParameterf)(GLenum target, GLenum pname, GLfloat param);
extern void(APIENTRYP glTexParameterfv)(GLenum target, GLenum pname, const GLfloat* params);
// The default minifying filter reads mipmaps. A texture given level 0 alone stays incomplete until
// the filter is changed or GL_TEXTURE_MAX_LEVEL is lowered to 0.
extern void(APIENTRYP glTexParameteri)(GLenum target, GLenum pname, GLint param);
extern void(APIENTRYP glTexParameteriv)(GLenum target, GLenum pname, const GLint* params);
extern void(APIENTRYP glTexImage1D)(GLenum target, GLint level, GLint internalformat, GLsizei width,
                                    GLint border, GLenum format, GLenum type, const void* pixels);
// Creates or replaces one mipmap level. Null pixels allocate the level with undefined contents.
// While a buffer is bound to GL_PIXEL_UNPACK_BUFFER, pixels is a byte offset into it instead of a
// memory address, so a forgotten binding makes an ordinary pointer nonsense. The border must be 0
// in a core profile.
extern void(APIENTRYP glTexImage2D)(GLenum target, GLint level, GLint internalformat, GLsizei width,
                                    GLsizei height, GLint border, GLenum format, GLenum type,
                                    const void* pixels);
// The choice is stored in the bound draw framebuffer, not globally, so binding another framebuffer
// brings back that one's own setting.
extern void(APIENTRYP glDrawBuffer)(GLenum buf);
// Obeys the scissor box and the colour, depth and stencil write masks, but not the viewport. After
// glDepthMask(GL_FALSE), for instance, clearing GL_DEPTH_BUFFER_BIT leaves the depth buffer as it
// was.
extern void(APIENTRYP glClear)(GLbitfield mask);
// Stores the colour for later glClear calls and touches no pixel itself. The value stays in force
// until it is set again.
extern void(APIENTRYP glClearColor)(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha);
extern void(APIENTRYP glClearStencil)(GLint s);
extern void(APIENTRYP glClearDepth)(GLdouble depth);
// Selects the stencil bits that may be written, by stencil operations and by glClear alike. A mask
// of 0x0F keeps the upper four bits of each value.
extern void(APIENTRYP glStencilMask)(GLuint mask);
extern void(APIENTRYP glColorMask)(GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha);
extern void(APIENTRYP glDepthMask)(GLboolean flag);
extern void(APIENTRYP glDisable)(GLenum cap);
// For a capability kept per draw buffer, such as GL_BLEND, this switches all buffers at once and
// so overrides earlier glEnablei or glDisablei choices.
extern void(APIENTRYP glEnable)(GLenum cap);
// Blocks until the GPU has completed the commands issued so far, which stalls the calling thread.
// A fence from glFenceSync waits for one point instead.
extern void(APIENTRYP glFinish)(void);
// Submits the queued commands without waiting for them. It is needed before another context waits
// on a fence created here: an unsubmitted fence may never be signalled.
extern void(APIENTRYP glFlush)(void);
// The result is source times sfactor plus destination times dfactor under the default blend
// equation. With GL_SRC_ALPHA and GL_ONE_MINUS_SRC_ALPHA, source 1.0 at alpha 0.25 over 0.5 gives
// 0.25 + 0.375 = 0.625.
extern void(APIENTRYP glBlendFunc)(GLenum sfactor, GLenum dfactor);
// While GL_COLOR_LOGIC_OP is enabled, the logic operation replaces blending, even if GL_BLEND is
// enabled too. Floating-point colour buffers are not affected by it.
extern void(APIENTRYP glLogicOp)(GLenum opcode);
// The reference stands on the left of the comparison, and both sides are masked first. With
// GL_LESS, ref 5, mask 0x0F and a stored 0x17, the test is 5 < 7 and passes.
extern void(APIENTRYP glStencilFunc)(GLenum func, GLint ref, GLuint mask);
// The three actions cover a failed stencil test, a passed stencil test with a failed depth test,
// and both passed. With depth testing disabled, the third applies to whatever passes the stencil
// test.
extern void(APIENTRYP glStencilOp)(GLenum fail, GLenum zfail, GLenum zpass);
// Disabling GL_DEPTH_TEST stops depth writes as well as the test. To write depth unconditionally,
// keep it enabled and use GL_ALWAYS.
extern void(APIENTRYP glDepthFunc)(GLenum func);
extern void(APIENTRYP glPixelStoref)(GLenum pname, GLfloat param);
// Describes how rows lie in client memory for uploads (unpack) and readbacks (pack). With the
// default alignment of 4, a three-pixel RGB row of 9 bytes is followed by 3 bytes of padding, so
// tightly packed rows need an alignment of 1.
extern void(APIENTRYP glPixelStorei)(GLenum pname, GLint param);
extern void(APIENTRYP glReadBuffer)(GLenum src);
// Rows arrive bottom first from the framebuffer bound for reading. With a GL_PIXEL_PACK_BUFFER
// bound, pixels is an offset into that buffer; otherwise the call waits until the data is in the
// caller's memory. No size is passed, so the caller must allow for the pack alignment.
extern void(APIENTRYP glReadPixels)(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                                    GLenum type, void* pixels);
extern void(APIENTRYP glGetBooleanv)(GLenum pname, GLboolean* data);
extern void(APIENTRYP glGetDoublev)(GLenum pname, GLdouble* data);
extern void(APIENTRYP glGetFloatv)(GLenum pname, GLfloat* data);
// Copies a whole level and has no size argument. The caller works out the room needed from the
// level's dimensions, the format and the pack settings, or memory past the destination is
// overwritten.
extern void(APIENTRYP glGetTexImage)(GLenum target, GLint level, GLenum format, GLenum type,
                                     void* pixels);
extern void(APIENTRYP glGetTexParameterfv)(GLenum target, GLenum pname, GLfloat* params);
extern void(APIENTRYP glGetTexParameteriv)(GLenum target, GLenum pname, GLint* params);
extern void(APIENTRYP glGetTexLevelParameterfv)(GLenum target, GLint level, GLenum pname,
                                                GLfloat* params);
// Reads facts about one level, such as GL_TEXTURE_WIDTH. The target for a cube map names one face,
// not the cube map as a whole.
extern void(APIENTRYP glGetTexLevelParameteriv)(GLenum target, GLint level, GLenum pname,
                                                GLint* params);
extern GLboolean(APIENTRYP glIsEnabled)(GLenum cap);
// Maps normalised depth -1 to n and 1 to f. With n = 0 and f = 1, a depth of 0.5 becomes 0.75.
// Both values are clamped to 0..1, and n may exceed f to reverse the depth.
extern void(APIENTRYP glDepthRange)(GLdouble n, GLdouble f);
// Maps normalised coordinates to pixels: window x is (x + 1) * width / 2 plus the origin. With
// origin 10 and width 200, 0.5 becomes 160. It does not confine glClear, which needs the scissor
// box.
extern void(APIENTRYP glViewport)(GLint x, GLint y, GLsizei width, GLsizei height);
// Display lists, immediate-mode vertices, the matrix stacks and fixed lighting are compatibility
// features. A core profile, which GLContext::Create requests by default, does not provide them, so
// test the context before using these pointers.
extern void(APIENTRYP glNewList)(GLuint list, GLenum mode);
extern void(APIENTRYP glEndList)(void);
extern void(APIENTRYP glCallList)(GLuint list);
// Adds the glListBase value to each element of the array. With a base of 1000, the byte 65 runs
// list 1065. Numbers with no list behind them are ignored.
extern void(APIENTRYP glCallLists)(GLsizei n, GLenum type, const void* lists);
extern void(APIENTRYP glDeleteLists)(GLuint list, GLsizei range);
// Returns the first of range consecutive unused numbers, or 0 when none could be reserved. Pass
// the same first number and range to glDeleteLists to release them.
extern GLuint(APIENTRYP glGenLists)(GLsizei range);
extern void(APIENTRYP glListBase)(GLuint base);
// Until glEnd, just vertex data calls and a few related ones are legal. State changes, and even
// glGetError, are errors in between, so check for errors after glEnd.
extern void(APIENTRYP glBegin)(GLenum mode);
// Draws at the current raster position, then moves that position by xmove and ymove. A bitmap of
// size 0 by 0 draws nothing but still moves it.
extern void(APIENTRYP glBitmap)(GLsizei width, GLsizei height, GLfloat xorig, GLfloat yorig,
                                GLfloat xmove, GLfloat ymove, const GLubyte* bitmap);
// The name's ending gives the component count and type, with a final v for an array. Integer
// colours are scaled to their type's range, so a signed byte of 127 means 1.0, while
// floating-point ones are taken as they are. The three-component forms set alpha to 1.
extern void(APIENTRYP glColor3b)(GLbyte red, GLbyte green, GLbyte blue);
extern void(APIENTRYP glColor3bv)(const GLbyte* v);
extern void(APIENTRYP glColor3d)(GLdouble red, GLdouble green, GLdouble blue);
extern void(APIENTRYP glColor3dv)(const GLdouble* v);
extern void(APIENTRYP glColor3f)(GLfloat red, GLfloat green, GLfloat blue);
extern void(APIENTRYP glColor3fv)(const GLfloat* v);
extern void(APIENTRYP glColor3i)(GLint red, GLint green, GLint blue);
extern void(APIENTRYP glColor3iv)(const GLint* v);
extern void(APIENTRYP glColor3s)(GLshort red, GLshort green, GLshort blue);
extern void(APIENTRYP glColor3sv)(const GLshort* v);
// Unsigned bytes map 255 to 1.0, so 128 becomes about 0.502.
extern void(APIENTRYP glColor3ub)(GLubyte red, GLubyte green, GLubyte blue);
extern void(APIENTRYP glColor3ubv)(const GLubyte* v);
extern void(APIENTRYP glColor3ui)(GLuint red, GLuint green, GLuint blue);
extern void(APIENTRYP glColor3uiv)(const GLuint* v);
extern void(APIENTRYP glColor3us)(GLushort red, GLushort green, GLushort blue);
extern void(APIENTRYP glColor3usv)(const GLushort* v);
extern void(APIENTRYP glColor4b)(GLbyte red, GLbyte green, GLbyte blue, GLbyte alpha);
extern void(APIENTRYP glColor4bv)(const GLbyte* v);
extern void(APIENTRYP glColor4d)(GLdouble red, GLdouble green, GLdouble blue, GLdouble alpha);
extern void(APIENTRYP glColor4dv)(const GLdouble* v);
extern void(APIENTRYP glColor4f)(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha);
extern void(APIENTRYP glColor4fv)(const GLfloat* v);
extern void(APIENTRYP glColor4i)(GLint red, GLint green, GLint blue, GLint alpha);
extern void(APIENTRYP glColor4iv)(const GLint* v);
extern void(APIENTRYP glColor4s)(GLshort red, GLshort green, GLshort blue, GLshort alpha);
extern void(APIENTRYP glColor4sv)(const GLshort* v);
extern void(APIENTRYP glColor4ub)(GLubyte red, GLubyte green, GLubyte blue, GLubyte alpha);
extern void(APIENTRYP glColor4ubv)(const GLubyte* v);
extern void(APIENTRYP glColor4ui)(GLuint red, GLuint green, GLuint blue, GLuint alpha);
extern void(APIENTRYP glColor4uiv)(const GLuint* v);
extern void(APIENTRYP glColor4us)(GLushort red, GLushort green, GLushort blue, GLushort alpha);
extern void(APIENTRYP glColor4usv)(const GLushort* v);
extern void(APIENTRYP glEdgeFlag)(GLboolean flag);
extern void(APIENTRYP glEdgeFlagv)(const GLboolean* flag);
extern void(APIENTRYP glEnd)(void);
// Sets the current colour index, which matters in colour-index mode alone. Integer values are
// converted to floating point without the scaling that the glColor forms apply.
extern void(APIENTRYP glIndexd)(GLdouble c);
extern void(APIENTRYP glIndexdv)(const GLdouble* c);
extern void(APIENTRYP glIndexf)(GLfloat c);
extern void(APIENTRYP glIndexfv)(const GLfloat* c);
extern void(APIENTRYP glIndexi)(GLint c);
extern void(APIENTRYP glIndexiv)(const GLint* c);
extern void(APIENTRYP glIndexs)(GLshort c);
extern void(APIENTRYP glIndexsv)(const GLshort* c);
// Sets the normal for the vertices that follow. Integer forms are scaled to -1..1. The length is
// not corrected unless GL_NORMALIZE or GL_RESCALE_NORMAL is enabled, so a scaled model matrix
// otherwise changes the lighting.
extern void(APIENTRYP glNormal3b)(GLbyte nx, GLbyte ny, GLbyte nz);
extern void(APIENTRYP glNormal3bv)(const GLbyte* v);
extern void(APIENTRYP glNormal3d)(GLdouble nx, GLdouble ny, GLdouble nz);
extern void(APIENTRYP glNormal3dv)(const GLdouble* v);
extern void(APIENTRYP glNormal3f)(GLfloat nx, GLfloat ny, GLfloat nz);
extern void(APIENTRYP glNormal3fv)(const GLfloat* v);
extern void(APIENTRYP glNormal3i)(GLint nx, GLint ny, GLint nz);
extern void(APIENTRYP glNormal3iv)(const GLint* v);
extern void(APIENTRYP glNormal3s)(GLshort nx, GLshort ny, GLshort nz);
extern void(APIENTRYP glNormal3sv)(const GLshort* v);
// The point passes through the current matrices like a vertex. If it is clipped, the raster
// position becomes invalid and later glBitmap and glDrawPixels calls draw nothing; glWindowPos
// avoids this by taking window coordinates.
extern void(APIENTRYP glRasterPos2d)(GLdouble x, GLdouble y);
extern void(APIENTRYP glRasterPos2dv)(const GLdouble* v);
extern void(APIENTRYP glRasterPos2f)(GLfloat x, GLfloat y);
extern void(APIENTRYP glRasterPos2fv)(const GLfloat* v);
extern void(APIENTRYP glRasterPos2i)(GLint x, GLint y);
extern void(APIENTRYP glRasterPos2iv)(const GLint* v);
extern void(APIENTRYP glRasterPos2s)(GLshort x, GLshort y);
extern void(APIENTRYP glRasterPos2sv)(const GLshort* v);
extern void(APIENTRYP glRasterPos3d)(GLdouble x, GLdouble y, GLdouble z);
extern void(APIENTRYP glRasterPos3dv)(const GLdouble* v);
extern void(APIENTRYP glRasterPos3f)(GLfloat x, GLfloat y, GLfloat z);
extern void(APIENTRYP glRasterPos3fv)(const GLfloat* v);
extern void(APIENTRYP glRasterPos3i)(GLint x, GLint y, GLint z);
extern void(APIENTRYP glRasterPos3iv)(const GLint* v);
extern void(APIENTRYP glRasterPos3s)(GLshort x, GLshort y, GLshort z);
extern void(APIENTRYP glRasterPos3sv)(const GLshort* v);
extern void(APIENTRYP glRasterPos4d)(GLdouble x, GLdouble y, GLdouble z, GLdouble w);
extern void(APIENTRYP glRasterPos4dv)(const GLdouble* v);
extern void(APIENTRYP glRasterPos4f)(GLfloat x, GLfloat y, GLfloat z, GLfloat w);
extern void(APIENTRYP glRasterPos4fv)(const GLfloat* v);
extern void(APIENTRYP glRasterPos4i)(GLint x, GLint y, GLint z, GLint w);
extern void(APIENTRYP glRasterPos4iv)(const GLint* v);
extern void(APIENTRYP glRasterPos4s)(GLshort x, GLshort y, GLshort z, GLshort w);
extern void(APIENTRYP glRasterPos4sv)(const GLshort* v);
// Draws a rectangle in the plane z = 0 from two opposite corners. Swapping one coordinate of the
// corners reverses the winding, and with culling enabled the rectangle can vanish.
extern void(APIENTRYP glRectd)(GLdouble x1, GLdouble y1, GLdouble x2, GLdouble y2);
extern void(APIENTRYP glRectdv)(const GLdouble* v1, const GLdouble* v2);
extern void(APIENTRYP glRectf)(GLfloat x1, GLfloat y1, GLfloat x2, GLfloat y2);
extern void(APIENTRYP glRectfv)(const GLfloat* v1, const GLfloat* v2);
extern void(APIENTRYP glRecti)(GLint x1, GLint y1, GLint x2, GLint y2);
extern void(APIENTRYP glRectiv)(const GLint* v1, const GLint* v2);
extern void(APIENTRYP glRects)(GLshort x1, GLshort y1, GLshort x2, GLshort y2);
extern void(APIENTRYP glRectsv)(const GLshort* v1, const GLshort* v2);
// Components that are not given default to t = 0, r = 0 and q = 1. The coordinates belong to
// texture unit 0; glMultiTexCoord names another unit.
extern void(APIENTRYP glTexCoord1d)(GLdouble s);
extern void(APIENTRYP glTexCoord1dv)(const GLdouble* v);
extern void(APIENTRYP glTexCoord1f)(GLfloat s);
extern void(APIENTRYP glTexCoord1fv)(const GLfloat* v);
extern void(APIENTRYP glTexCoord1i)(GLint s);
extern void(APIENTRYP glTexCoord1iv)(const GLint* v);
extern void(APIENTRYP glTexCoord1s)(GLshort s);
extern void(APIENTRYP glTexCoord1sv)(const GLshort* v);
extern void(APIENTRYP glTexCoord2d)(GLdouble s, GLdouble t);
extern void(APIENTRYP glTexCoord2dv)(const GLdouble* v);
extern void(APIENTRYP glTexCoord2f)(GLfloat s, GLfloat t);
extern void(APIENTRYP glTexCoord2fv)(const GLfloat* v);
extern void(APIENTRYP glTexCoord2i)(GLint s, GLint t);
extern void(APIENTRYP glTexCoord2iv)(const GLint* v);
extern void(APIENTRYP glTexCoord2s)(GLshort s, GLshort t);
extern void(APIENTRYP glTexCoord2sv)(const GLshort* v);
extern void(APIENTRYP glTexCoord3d)(GLdouble s, GLdouble t, GLdouble r);
extern void(APIENTRYP glTexCoord3dv)(const GLdouble* v);
extern void(APIENTRYP glTexCoord3f)(GLfloat s, GLfloat t, GLfloat r);
extern void(APIENTRYP glTexCoord3fv)(const GLfloat* v);
extern void(APIENTRYP glTexCoord3i)(GLint s, GLint t, GLint r);
extern void(APIENTRYP glTexCoord3iv)(const GLint* v);
extern void(APIENTRYP glTexCoord3s)(GLshort s, GLshort t, GLshort r);
extern void(APIENTRYP glTexCoord3sv)(const GLshort* v);
extern void(APIENTRYP glTexCoord4d)(GLdouble s, GLdouble t, GLdouble r, GLdouble q);
extern void(APIENTRYP glTexCoord4dv)(const GLdouble* v);
extern void(APIENTRYP glTexCoord4f)(GLfloat s, GLfloat t, GLfloat r, GLfloat q);
extern void(APIENTRYP glTexCoord4fv)(const GLfloat* v);
extern void(APIENTRYP glTexCoord4i)(GLint s, GLint t, GLint r, GLint q);
extern void(APIENTRYP glTexCoord4iv)(const GLint* v);
extern void(APIENTRYP glTexCoord4s)(GLshort s, GLshort t, GLshort r, GLshort q);
extern void(APIENTRYP glTexCoord4sv)(const GLshort* v);
// Emits a vertex with the colour, normal and texture coordinates current at that moment, so those
// must be set first. The two-component forms use z = 0 and w = 1.
extern void(APIENTRYP glVertex2d)(GLdouble x, GLdouble y);
extern void(APIENTRYP glVertex2dv)(const GLdouble* v);
extern void(APIENTRYP glVertex2f)(GLfloat x, GLfloat y);
extern void(APIENTRYP glVertex2fv)(const GLfloat* v);
extern void(APIENTRYP glVertex2i)(GLint x, GLint y);
extern void(APIENTRYP glVertex2iv)(const GLint* v);
extern void(APIENTRYP glVertex2s)(GLshort x, GLshort y);
extern void(APIENTRYP glVertex2sv)(const GLshort* v);
extern void(APIENTRYP glVertex3d)(GLdouble x, GLdouble y, GLdouble z);
extern void(APIENTRYP glVertex3dv)(const GLdouble* v);
extern void(APIENTRYP glVertex3f)(GLfloat x, GLfloat y, GLfloat z);
extern void(APIENTRYP glVertex3fv)(const GLfloat* v);
extern void(APIENTRYP glVertex3i)(GLint x, GLint y, GLint z);
extern void(APIENTRYP glVertex3iv)(const GLint* v);
extern void(APIENTRYP glVertex3s)(GLshort x, GLshort y, GLshort z);
extern void(APIENTRYP glVertex3sv)(const GLshort* v);
extern void(APIENTRYP glVertex4d)(GLdouble x, GLdouble y, GLdouble z, GLdouble w);
extern void(APIENTRYP glVertex4dv)(const GLdouble* v);
extern void(APIENTRYP glVertex4f)(GLfloat x, GLfloat y, GLfloat z, GLfloat w);
extern void(APIENTRYP glVertex4fv)(const GLfloat* v);
extern void(APIENTRYP glVertex4i)(GLint x, GLint y, GLint z, GLint w);
extern void(APIENTRYP glVertex4iv)(const GLint* v);
extern void(APIENTRYP glVertex4s)(GLshort x, GLshort y, GLshort z, GLshort w);
extern void(APIENTRYP glVertex4sv)(const GLshort* v);
// The four coefficients are transformed by the modelview matrix in force at the call, so later
// matrix changes do not move the plane. Each plane also has to be enabled with its own
// GL_CLIP_PLANE capability.
extern void(APIENTRYP glClipPlane)(GLenum plane, const GLdouble* equation);
extern void(APIENTRYP glColorMaterial)(GLenum face, GLenum mode);
extern void(APIENTRYP glFogf)(GLenum pname, GLfloat param);
extern void(APIENTRYP glFogfv)(GLenum pname, const GLfloat* params);
extern void(APIENTRYP glFogi)(GLenum pname, GLint param);
extern void(APIENTRYP glFogiv)(GLenum pname, const GLint* params);
// The scalar forms set single values such as an attenuation factor; colours and positions need the
// v forms.
extern void(APIENTRYP glLightf)(GLenum light, GLenum pname, GLfloat param);
// A GL_POSITION is transformed by the modelview matrix current at the call and stored in eye
// space. To keep a light fixed in the world, set it again after each camera change. A fourth
// component of 0 makes the light directional.
extern void(APIENTRYP glLightfv)(GLenum light, GLenum pname, const GLfloat* params);
extern void(APIENTRYP glLighti)(GLenum light, GLenum pname, GLint param);
extern void(APIENTRYP glLightiv)(GLenum light, GLenum pname, const GLint* params);
extern void(APIENTRYP glLightModelf)(GLenum pname, GLfloat param);
extern void(APIENTRYP glLightModelfv)(GLenum pname, const GLfloat* params);
extern void(APIENTRYP glLightModeli)(GLenum pname, GLint param);
extern void(APIENTRYP glLightModeliv)(GLenum pname, const GLint* params);
// The pattern is used from its lowest bit, each bit covering factor pixels. With factor 2 and
// pattern 0x00FF, 16 pixels are drawn and the next 16 are left out.
extern void(APIENTRYP glLineStipple)(GLint factor, GLushort pattern);
extern void(APIENTRYP glMaterialf)(GLenum face, GLenum pname, GLfloat param);
extern void(APIENTRYP glMaterialfv)(GLenum face, GLenum pname, const GLfloat* params);
extern void(APIENTRYP glMateriali)(GLenum face, GLenum pname, GLint param);
extern void(APIENTRYP glMaterialiv)(GLenum face, GLenum pname, const GLint* params);
// Reads a pattern of 32 by 32 bits, 128 bytes when packed tightly, and obeys the unpack settings
// of glPixelStorei.
extern void(APIENTRYP glPolygonStipple)(const GLubyte* mask);
extern void(APIENTRYP glShadeModel)(GLenum mode);
extern void(APIENTRYP glTexEnvf)(GLenum target, GLenum pname, GLfloat param);
extern void(APIENTRYP glTexEnvfv)(GLenum target, GLenum pname, const GLfloat* params);
extern void(APIENTRYP glTexEnvi)(GLenum target, GLenum pname, GLint param);
extern void(APIENTRYP glTexEnviv)(GLenum target, GLenum pname, const GLint* params);
// A generation mode is set for each coordinate separately, and the coordinate uses it once its own
// GL_TEXTURE_GEN capability is enabled. Plane equations have four values and need a v form.
extern void(APIENTRYP glTexGend)(GLenum coord, GLenum pname, GLdouble param);
extern void(APIENTRYP glTexGendv)(GLenum coord, GLenum pname, const GLdouble* params);
extern void(APIENTRYP glTexGenf)(GLenum coord, GLenum pname, GLfloat param);
extern void(APIENTRYP glTexGenfv)(GLenum coord, GLenum pname, const GLfloat* params);
extern void(APIENTRYP glTexGeni)(GLenum coord, GLenum pname, GLint param);
extern void(APIENTRYP glTexGeniv)(GLenum coord, GLenum pname, const GLint* params);
extern void(APIENTRYP glFeedbackBuffer)(GLsizei size, GLenum type, GLfloat* buffer);
// Must be called before glRenderMode(GL_SELECT). The driver keeps the pointer and writes hits into
// it until the mode is left, so the array has to outlive selection mode.
extern void(APIENTRYP glSelectBuffer)(GLsizei size, GLuint* buffer);
// The return value reports on the mode being left: the hit count for selection or the value count
// for feedback. It is negative when the given buffer was too small.
extern GLint(APIENTRYP glRenderMode)(GLenum mode);
extern void(APIENTRYP glInitNames)(void);
// Replaces the top of the name stack, so a name must have been pushed first; on the empty stack
// that glInitNames leaves, this is an error.
extern void(APIENTRYP glLoadName)(GLuint name);
extern void(APIENTRYP glPassThrough)(GLfloat token);
extern void(APIENTRYP glPopName)(void);
extern void(APIENTRYP glPushName)(GLuint name);
extern void(APIENTRYP glClearAccum)(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha);
extern void(APIENTRYP glClearIndex)(GLfloat c);
extern void(APIENTRYP glIndexMask)(GLuint mask);
extern void(APIENTRYP glAccum)(GLenum op, GLfloat value);
extern void(APIENTRYP glPopAttrib)(void);
// Saves the state groups named in the mask; glPopAttrib restores them. An unmatched push
// eventually overflows a stack of limited depth. Client state, such as pixel store settings, has
// its own pair in glPushClientAttrib and glPopClientAttrib.
extern void(APIENTRYP glPushAttrib)(GLbitfield mask);
// The stride counts GLdouble values, not bytes, and the order is the degree plus one. A cubic
// curve with packed three-component points has order 4 and stride 3, so 12 values are read.
extern void(APIENTRYP glMap1d)(GLenum target, GLdouble u1, GLdouble u2, GLint stride, GLint order,
                               const GLdouble* points);
extern void(APIENTRYP glMap1f)(GLenum target, GLfloat u1, GLfloat u2, GLint stride, GLint order,
                               const GLfloat* points);
extern void(APIENTRYP glMap2d)(GLenum target, GLdouble u1, GLdouble u2, GLint ustride, GLint uorder,
                               GLdouble v1, GLdouble v2, GLint vstride, GLint vorder,
                               const GLdouble* points);
extern void(APIENTRYP glMap2f)(GLenum target, GLfloat u1, GLfloat u2, GLint ustride, GLint uorder,
                               GLfloat v1, GLfloat v2, GLint vstride, GLint vorder,
                               const GLfloat* points);
// Divides u1..u2 into un equal steps that glEvalMesh1 and glEvalPoint1 address by number. With 10
// steps from 0 to 1, step 3 evaluates at 0.3.
extern void(APIENTRYP glMapGrid1d)(GLint un, GLdouble u1, GLdouble u2);
extern void(APIENTRYP glMapGrid1f)(GLint un, GLfloat u1, GLfloat u2);
extern void(APIENTRYP glMapGrid2d)(GLint un, GLdouble u1, GLdouble u2, GLint vn, GLdouble v1,
                                   GLdouble v2);
extern void(APIENTRYP glMapGrid2f)(GLint un, GLfloat u1, GLfloat u2, GLint vn, GLfloat v1,
                                   GLfloat v2);
extern void(APIENTRYP glEvalCoord1d)(GLdouble u);
extern void(APIENTRYP glEvalCoord1dv)(const GLdouble* u);
extern void(APIENTRYP glEvalCoord1f)(GLfloat u);
extern void(APIENTRYP glEvalCoord1fv)(const GLfloat* u);
extern void(APIENTRYP glEvalCoord2d)(GLdouble u, GLdouble v);
extern void(APIENTRYP glEvalCoord2dv)(const GLdouble* u);
extern void(APIENTRYP glEvalCoord2f)(GLfloat u, GLfloat v);
extern void(APIENTRYP glEvalCoord2fv)(const GLfloat* u);
extern void(APIENTRYP glEvalMesh1)(GLenum mode, GLint i1, GLint i2);
extern void(APIENTRYP glEvalPoint1)(GLint i);
extern void(APIENTRYP glEvalMesh2)(GLenum mode, GLint i1, GLint i2, GLint j1, GLint j2);
extern void(APIENTRYP glEvalPoint2)(GLint i, GLint j);
// Discards fragments by comparing their alpha with ref while GL_ALPHA_TEST is enabled. In a core
// profile the fragment shader has to discard them itself.
extern void(APIENTRYP glAlphaFunc)(GLenum func, GLfloat ref);
extern void(APIENTRYP glPixelZoom)(GLfloat xfactor, GLfloat yfactor);
extern void(APIENTRYP glPixelTransferf)(GLenum pname, GLfloat param);
extern void(APIENTRYP glPixelTransferi)(GLenum pname, GLint param);
extern void(APIENTRYP glPixelMapfv)(GLenum map, GLsizei mapsize, const GLfloat* values);
extern void(APIENTRYP glPixelMapuiv)(GLenum map, GLsizei mapsize, const GLuint* values);
extern void(APIENTRYP glPixelMapusv)(GLenum map, GLsizei mapsize, const GLushort* values);
extern void(APIENTRYP glCopyPixels)(GLint x, GLint y, GLsizei width, GLsizei height, GLenum type);
// Draws at the current raster position, which marks the image's lower-left corner under the
// default positive zoom. The fragments pass through the usual tests and blending, so leftover
// state changes the result.
extern void(APIENTRYP glDrawPixels)(GLsizei width, GLsizei height, GLenum format, GLenum type,
                                    const void* pixels);
extern void(APIENTRYP glGetClipPlane)(GLenum plane, GLdouble* equation);
extern void(APIENTRYP glGetLightfv)(GLenum light, GLenum pname, GLfloat* params);
extern void(APIENTRYP glGetLightiv)(GLenum light, GLenum pname, GLint* params);
extern void(APIENTRYP glGetMapdv)(GLenum target, GLenum query, GLdouble* v);
extern void(APIENTRYP glGetMapfv)(GLenum target, GLenum query, GLfloat* v);
extern void(APIENTRYP glGetMapiv)(GLenum target, GLenum query, GLint* v);
extern void(APIENTRYP glGetMaterialfv)(GLenum face, GLenum pname, GLfloat* params);
extern void(APIENTRYP glGetMaterialiv)(GLenum face, GLenum pname, GLint* params);
extern void(APIENTRYP glGetPixelMapfv)(GLenum map, GLfloat* values);
extern void(APIENTRYP glGetPixelMapuiv)(GLenum map, GLuint* values);
extern void(APIENTRYP glGetPixelMapusv)(GLenum map, GLushort* values);
extern void(APIENTRYP glGetPolygonStipple)(GLubyte* mask);
extern void(APIENTRYP glGetTexEnvfv)(GLenum target, GLenum pname, GLfloat* params);
extern void(APIENTRYP glGetTexEnviv)(GLenum target, GLenum pname, GLint* params);
extern void(APIENTRYP glGetTexGendv)(GLenum coord, GLenum pname, GLdouble* params);
extern void(APIENTRYP glGetTexGenfv)(GLenum coord, GLenum pname, GLfloat* params);
extern void(APIENTRYP glGetTexGeniv)(GLenum coord, GLenum pname, GLint* params);
extern GLboolean(APIENTRYP glIsList)(GLuint list);
// Multiplies the current matrix instead of replacing it, so repeated calls pile up unless
// glLoadIdentity comes first. zNear and zFar are distances and must both be positive; a near
// distance of 0 is an error.
extern void(APIENTRYP glFrustum)(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top,
                                 GLdouble zNear, GLdouble zFar);
extern void(APIENTRYP glLoadIdentity)(void);
// Reads 16 values column by column, so a translation sits in elements 12, 13 and 14. Row-ordered
// data goes through glLoadTransposeMatrixf.
extern void(APIENTRYP glLoadMatrixf)(const GLfloat* m);
extern void(APIENTRYP glLoadMatrixd)(const GLdouble* m);
extern void(APIENTRYP glMatrixMode)(GLenum mode);
// Multiplies on the right, so the matrix given last acts on a vertex first. Calling glTranslatef
// and then glRotatef rotates the object about its own origin and then moves it.
extern void(APIENTRYP glMultMatrixf)(const GLfloat* m);
extern void(APIENTRYP glMultMatrixd)(const GLdouble* m);
extern void(APIENTRYP glOrtho)(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top,
                               GLdouble zNear, GLdouble zFar);
extern void(APIENTRYP glPopMatrix)(void);
// Duplicates the top of the stack chosen with glMatrixMode. Push and pop must happen under the
// same mode, or the wrong stack is restored.
extern void(APIENTRYP glPushMatrix)(void);
extern void(APIENTRYP glRotated)(GLdouble angle, GLdouble x, GLdouble y, GLdouble z);
extern void(APIENTRYP glRotatef)(GLfloat angle, GLfloat x, GLfloat y, GLfloat z);
extern void(APIENTRYP glScaled)(GLdouble x, GLdouble y, GLdouble z);
extern void(APIENTRYP glScalef)(GLfloat x, GLfloat y, GLfloat z);
extern void(APIENTRYP glTranslated)(GLdouble x, GLdouble y, GLdouble z);
extern void(APIENTRYP glTranslatef)(GLfloat x, GLfloat y, GLfloat z);
// A count of 0 draws nothing and is no error, and vertices left over from an incomplete primitive
// are ignored: 7 vertices with GL_TRIANGLES give two triangles.
extern void(APIENTRYP glDrawArrays)(GLenum mode, GLint first, GLsizei count);
// With an element buffer bound, indices is a byte offset cast to a pointer. Starting at the
// seventh GLushort index means offset 12, not 6. The buffer binding comes from the current vertex
// array object.
extern void(APIENTRYP glDrawElements)(GLenum mode, GLsizei count, GLenum type, const void* indices);
extern void(APIENTRYP glGetPointerv)(GLenum pname, void** params);
// Shifts depth by factor times the polygon's slope plus units times the smallest resolvable step.
// Filled polygons need GL_POLYGON_OFFSET_FILL enabled; lines and points have capabilities of their
// own.
extern void(APIENTRYP glPolygonOffset)(GLfloat factor, GLfloat units);
extern void(APIENTRYP glCopyTexImage1D)(GLenum target, GLint level, GLenum internalformat, GLint x,
                                        GLint y, GLsizei width, GLint border);
// Takes its pixels from the framebuffer bound for reading and redefines the level.
// glCopyTexSubImage2D writes into storage that exists already, and so works on immutable textures
// as well.
extern void(APIENTRYP glCopyTexImage2D)(GLenum target, GLint level, GLenum internalformat, GLint x,
                                        GLint y, GLsizei width, GLsizei height, GLint border);
extern void(APIENTRYP glCopyTexSubImage1D)(GLenum target, GLint level, GLint xoffset, GLint x,
                                           GLint y, GLsizei width);
extern void(APIENTRYP glCopyTexSubImage2D)(GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                           GLint x, GLint y, GLsizei width, GLsizei height);
extern void(APIENTRYP glTexSubImage1D)(GLenum target, GLint level, GLint xoffset, GLsizei width,
                                       GLenum format, GLenum type, const void* pixels);
// Updates part of an existing level and leaves its size and format alone. A region reaching
// outside the level is an error and changes nothing. The unpack buffer rule of glTexImage2D
// applies to pixels here too.
extern void(APIENTRYP glTexSubImage2D)(GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                       GLsizei width, GLsizei height, GLenum format, GLenum type,
                                       const void* pixels);
// The first bind of a generated name fixes its texture type, and binding it to a different target
// later is an error. The binding belongs to the active unit, so select that with glActiveTexture
// first.
extern void(APIENTRYP glBindTexture)(GLenum target, GLuint texture);
// Zeros and unused names are ignored. Bindings in the current context fall back to 0, whereas
// another sharing context that still has the texture bound can go on using it.
extern void(APIENTRYP glDeleteTextures)(GLsizei n, const GLuint* textures);
// Reserves names without creating textures; the object comes into being at the first bind.
// glIsTexture therefore answers false right after this call.
extern void(APIENTRYP glGenTextures)(GLsizei n, GLuint* textures);
extern GLboolean(APIENTRYP glIsTexture)(GLuint texture);
extern void(APIENTRYP glArrayElement)(GLint i);
// A stride of 0 means tightly packed. Without a bound array buffer the driver keeps the address
// and reads it at draw time, so the memory must stay valid until the draw call.
extern void(APIENTRYP glColorPointer)(GLint size, GLenum type, GLsizei stride, const void* pointer);
extern void(APIENTRYP glDisableClientState)(GLenum array);
extern void(APIENTRYP glEdgeFlagPointer)(GLsizei stride, const void* pointer);
extern void(APIENTRYP glEnableClientState)(GLenum array);
extern void(APIENTRYP glIndexPointer)(GLenum type, GLsizei stride, const void* pointer);
extern void(APIENTRYP glInterleavedArrays)(GLenum format, GLsizei stride, const void* pointer);
extern void(APIENTRYP glNormalPointer)(GLenum type, GLsizei stride, const void* pointer);
extern void(APIENTRYP glTexCoordPointer)(GLint size, GLenum type, GLsizei stride,
                                         const void* pointer);
extern void(APIENTRYP glVertexPointer)(GLint size, GLenum type, GLsizei stride,
                                       const void* pointer);
// Returns true without writing to residences when all the textures are resident, so read that
// array after a false result alone.
extern GLboolean(APIENTRYP glAreTexturesResident)(GLsizei n, const GLuint* textures,
                                                  GLboolean* residences);
extern void(APIENTRYP glPrioritizeTextures)(GLsizei n, const GLuint* textures,
                                            const GLfloat* priorities);
extern void(APIENTRYP glIndexub)(GLubyte c);
extern void(APIENTRYP glIndexubv)(const GLubyte* c);
extern void(APIENTRYP glPopClientAttrib)(void);
extern void(APIENTRYP glPushClientAttrib)(GLbitfield mask);
// start and end promise that the indices lie in that range, both ends included. An index outside
// it breaks the promise and the driver need not detect it.
extern void(APIENTRYP glDrawRangeElements)(GLenum mode, GLuint start, GLuint end, GLsizei count,
                                           GLenum type, const void* indices);
// For a two-dimensional array texture, depth is the number of layers and does not shrink from one
// mipmap level to the next, unlike the depth of a true three-dimensional texture.
extern void(APIENTRYP glTexImage3D)(GLenum target, GLint level, GLint internalformat, GLsizei width,
                                    GLsizei height, GLsizei depth, GLint border, GLenum format,
                                    GLenum type, const void* pixels);
extern void(APIENTRYP glTexSubImage3D)(GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                       GLint zoffset, GLsizei width, GLsizei height, GLsizei depth,
                                       GLenum format, GLenum type, const void* pixels);
extern void(APIENTRYP glCopyTexSubImage3D)(GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                           GLint zoffset, GLint x, GLint y, GLsizei width,
                                           GLsizei height);
// Expects GL_TEXTURE0 plus the unit number. Calls such as glBindSampler and glBindTextureUnit take
// the plain number instead, and mixing the two selects a wrong unit or raises an error.
extern void(APIENTRYP glActiveTexture)(GLenum texture);
extern void(APIENTRYP glSampleCoverage)(GLfloat value, GLboolean invert);
extern void(APIENTRYP glCompressedTexImage3D)(GLenum target, GLint level, GLenum internalformat,
                                              GLsizei width, GLsizei height, GLsizei depth,
                                              GLint border, GLsizei imageSize, const void* data);
// imageSize must match what format and dimensions imply, counting partial blocks as whole ones.
// For 8-byte blocks of 4 by 4 pixels, a 10 by 10 image has 3 by 3 blocks and needs 72 bytes.
extern void(APIENTRYP glCompressedTexImage2D)(GLenum target, GLint level, GLenum internalformat,
                                              GLsizei width, GLsizei height, GLint border,
                                              GLsizei imageSize, const void* data);
extern void(APIENTRYP glCompressedTexImage1D)(GLenum target, GLint level, GLenum internalformat,
                                              GLsizei width, GLint border, GLsizei imageSize,
                                              const void* data);
extern void(APIENTRYP glCompressedTexSubImage3D)(GLenum target, GLint level, GLint xoffset,
                                                 GLint yoffset, GLint zoffset, GLsizei width,
                                                 GLsizei height, GLsizei depth, GLenum format,
                                                 GLsizei imageSize, const void* data);
// For block formats, the offsets must fall on block borders, and the size must be whole blocks
// unless the region reaches the level's edge.
extern void(APIENTRYP glCompressedTexSubImage2D)(GLenum target, GLint level, GLint xoffset,
                                                 GLint yoffset, GLsizei width, GLsizei height,
                                                 GLenum format, GLsizei imageSize,
                                                 const void* data);
extern void(APIENTRYP glCompressedTexSubImage1D)(GLenum target, GLint level, GLint xoffset,
                                                 GLsizei width, GLenum format, GLsizei imageSize,
                                                 const void* data);
// Has no size argument. Query GL_TEXTURE_COMPRESSED_IMAGE_SIZE for the level first and allocate
// that many bytes.
extern void(APIENTRYP glGetCompressedTexImage)(GLenum target, GLint level, void* img);
// Selects the unit that glTexCoordPointer and the matching client state apply to. It is separate
// from glActiveTexture, so changing one does not change the other.
extern void(APIENTRYP glClientActiveTexture)(GLenum texture);
extern void(APIENTRYP glMultiTexCoord1d)(GLenum target, GLdouble s);
extern void(APIENTRYP glMultiTexCoord1dv)(GLenum target, const GLdouble* v);
extern void(APIENTRYP glMultiTexCoord1f)(GLenum target, GLfloat s);
extern void(APIENTRYP glMultiTexCoord1fv)(GLenum target, const GLfloat* v);
extern void(APIENTRYP glMultiTexCoord1i)(GLenum target, GLint s);
extern void(APIENTRYP glMultiTexCoord1iv)(GLenum target, const GLint* v);
extern void(APIENTRYP glMultiTexCoord1s)(GLenum target, GLshort s);
extern void(APIENTRYP glMultiTexCoord1sv)(GLenum target, const GLshort* v);
extern void(APIENTRYP glMultiTexCoord2d)(GLenum target, GLdouble s, GLdouble t);
extern void(APIENTRYP glMultiTexCoord2dv)(GLenum target, const GLdouble* v);
extern void(APIENTRYP glMultiTexCoord2f)(GLenum target, GLfloat s, GLfloat t);
extern void(APIENTRYP glMultiTexCoord2fv)(GLenum target, const GLfloat* v);
extern void(APIENTRYP glMultiTexCoord2i)(GLenum target, GLint s, GLint t);
extern void(APIENTRYP glMultiTexCoord2iv)(GLenum target, const GLint* v);
extern void(APIENTRYP glMultiTexCoord2s)(GLenum target, GLshort s, GLshort t);
extern void(APIENTRYP glMultiTexCoord2sv)(GLenum target, const GLshort* v);
extern void(APIENTRYP glMultiTexCoord3d)(GLenum target, GLdouble s, GLdouble t, GLdouble r);
extern void(APIENTRYP glMultiTexCoord3dv)(GLenum target, const GLdouble* v);
extern void(APIENTRYP glMultiTexCoord3f)(GLenum target, GLfloat s, GLfloat t, GLfloat r);
extern void(APIENTRYP glMultiTexCoord3fv)(GLenum target, const GLfloat* v);
extern void(APIENTRYP glMultiTexCoord3i)(GLenum target, GLint s, GLint t, GLint r);
extern void(APIENTRYP glMultiTexCoord3iv)(GLenum target, const GLint* v);
extern void(APIENTRYP glMultiTexCoord3s)(GLenum target, GLshort s, GLshort t, GLshort r);
extern void(APIENTRYP glMultiTexCoord3sv)(GLenum target, const GLshort* v);
extern void(APIENTRYP glMultiTexCoord4d)(GLenum target, GLdouble s, GLdouble t, GLdouble r,
                                         GLdouble q);
extern void(APIENTRYP glMultiTexCoord4dv)(GLenum target, const GLdouble* v);
extern void(APIENTRYP glMultiTexCoord4f)(GLenum target, GLfloat s, GLfloat t, GLfloat r, GLfloat q);
extern void(APIENTRYP glMultiTexCoord4fv)(GLenum target, const GLfloat* v);
extern void(APIENTRYP glMultiTexCoord4i)(GLenum target, GLint s, GLint t, GLint r, GLint q);
extern void(APIENTRYP glMultiTexCoord4iv)(GLenum target, const GLint* v);
extern void(APIENTRYP glMultiTexCoord4s)(GLenum target, GLshort s, GLshort t, GLshort r, GLshort q);
extern void(APIENTRYP glMultiTexCoord4sv)(GLenum target, const GLshort* v);
extern void(APIENTRYP glLoadTransposeMatrixf)(const GLfloat* m);
extern void(APIENTRYP glLoadTransposeMatrixd)(const GLdouble* m);
extern void(APIENTRYP glMultTransposeMatrixf)(const GLfloat* m);
extern void(APIENTRYP glMultTransposeMatrixd)(const GLdouble* m);
extern void(APIENTRYP glBlendFuncSeparate)(GLenum sfactorRGB, GLenum dfactorRGB,
                                           GLenum sfactorAlpha, GLenum dfactorAlpha);
// Both arrays hold drawcount entries. The effect is that of separate glDrawArrays calls in order,
// without the cost of issuing each one.
extern void(APIENTRYP glMultiDrawArrays)(GLenum mode, const GLint* first, const GLsizei* count,
                                         GLsizei drawcount);
extern void(APIENTRYP glMultiDrawElements)(GLenum mode, const GLsizei* count, GLenum type,
                                           const void* const* indices, GLsizei drawcount);
extern void(APIENTRYP glPointParameterf)(GLenum pname, GLfloat param);
extern void(APIENTRYP glPointParameterfv)(GLenum pname, const GLfloat* params);
extern void(APIENTRYP glPointParameteri)(GLenum pname, GLint param);
extern void(APIENTRYP glPointParameteriv)(GLenum pname, const GLint* params);
extern void(APIENTRYP glFogCoordf)(GLfloat coord);
extern void(APIENTRYP glFogCoordfv)(const GLfloat* coord);
extern void(APIENTRYP glFogCoordd)(GLdouble coord);
extern void(APIENTRYP glFogCoorddv)(const GLdouble* coord);
extern void(APIENTRYP glFogCoordPointer)(GLenum type, GLsizei stride, const void* pointer);
extern void(APIENTRYP glSecondaryColor3b)(GLbyte red, GLbyte green, GLbyte blue);
extern void(APIENTRYP glSecondaryColor3bv)(const GLbyte* v);
extern void(APIENTRYP glSecondaryColor3d)(GLdouble red, GLdouble green, GLdouble blue);
extern void(APIENTRYP glSecondaryColor3dv)(const GLdouble* v);
extern void(APIENTRYP glSecondaryColor3f)(GLfloat red, GLfloat green, GLfloat blue);
extern void(APIENTRYP glSecondaryColor3fv)(const GLfloat* v);
extern void(APIENTRYP glSecondaryColor3i)(GLint red, GLint green, GLint blue);
extern void(APIENTRYP glSecondaryColor3iv)(const GLint* v);
extern void(APIENTRYP glSecondaryColor3s)(GLshort red, GLshort green, GLshort blue);
extern void(APIENTRYP glSecondaryColor3sv)(const GLshort* v);
extern void(APIENTRYP glSecondaryColor3ub)(GLubyte red, GLubyte green, GLubyte blue);
extern void(APIENTRYP glSecondaryColor3ubv)(const GLubyte* v);
extern void(APIENTRYP glSecondaryColor3ui)(GLuint red, GLuint green, GLuint blue);
extern void(APIENTRYP glSecondaryColor3uiv)(const GLuint* v);
extern void(APIENTRYP glSecondaryColor3us)(GLushort red, GLushort green, GLushort blue);
extern void(APIENTRYP glSecondaryColor3usv)(const GLushort* v);
extern void(APIENTRYP glSecondaryColorPointer)(GLint size, GLenum type, GLsizei stride,
                                               const void* pointer);
// Sets the raster position straight in window coordinates, bypassing matrices and clipping, so the
// position is valid even outside the window.
extern void(APIENTRYP glWindowPos2d)(GLdouble x, GLdouble y);
extern void(APIENTRYP glWindowPos2dv)(const GLdouble* v);
extern void(APIENTRYP glWindowPos2f)(GLfloat x, GLfloat y);
extern void(APIENTRYP glWindowPos2fv)(const GLfloat* v);
extern void(APIENTRYP glWindowPos2i)(GLint x, GLint y);
extern void(APIENTRYP glWindowPos2iv)(const GLint* v);
extern void(APIENTRYP glWindowPos2s)(GLshort x, GLshort y);
extern void(APIENTRYP glWindowPos2sv)(const GLshort* v);
extern void(APIENTRYP glWindowPos3d)(GLdouble x, GLdouble y, GLdouble z);
extern void(APIENTRYP glWindowPos3dv)(const GLdouble* v);
extern void(APIENTRYP glWindowPos3f)(GLfloat x, GLfloat y, GLfloat z);
extern void(APIENTRYP glWindowPos3fv)(const GLfloat* v);
extern void(APIENTRYP glWindowPos3i)(GLint x, GLint y, GLint z);
extern void(APIENTRYP glWindowPos3iv)(const GLint* v);
extern void(APIENTRYP glWindowPos3s)(GLshort x, GLshort y, GLshort z);
extern void(APIENTRYP glWindowPos3sv)(const GLshort* v);
extern void(APIENTRYP glBlendColor)(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha);
extern void(APIENTRYP glBlendEquation)(GLenum mode);
extern void(APIENTRYP glGenQueries)(GLsizei n, GLuint* ids);
extern void(APIENTRYP glDeleteQueries)(GLsizei n, const GLuint* ids);
extern GLboolean(APIENTRYP glIsQuery)(GLuint id);
// One query at a time may be active per target, and the same name cannot be active twice.
// glEndQuery names the target, not the query.
extern void(APIENTRYP glBeginQuery)(GLenum target, GLuint id);
extern void(APIENTRYP glEndQuery)(GLenum target);
extern void(APIENTRYP glGetQueryiv)(GLenum target, GLenum pname, GLint* params);
// Asking for GL_QUERY_RESULT waits until the GPU has finished the query. Poll
// GL_QUERY_RESULT_AVAILABLE first where a stall would hurt. While a GL_QUERY_BUFFER is bound,
// params is an offset into that buffer.
extern void(APIENTRYP glGetQueryObjectiv)(GLuint id, GLenum pname, GLint* params);
extern void(APIENTRYP glGetQueryObjectuiv)(GLuint id, GLenum pname, GLuint* params);
// The GL_ELEMENT_ARRAY_BUFFER binding is stored in the current vertex array object, so binding 0
// there detaches that object's indices. GL_ARRAY_BUFFER is context state and is picked up when an
// attribute pointer is set.
extern void(APIENTRYP glBindBuffer)(GLenum target, GLuint buffer);
extern void(APIENTRYP glDeleteBuffers)(GLsizei n, const GLuint* buffers);
extern void(APIENTRYP glGenBuffers)(GLsizei n, GLuint* buffers);
extern GLboolean(APIENTRYP glIsBuffer)(GLuint buffer);
// Replaces the whole storage. Null data leaves the contents undefined, and doing so with the old
// size gives the driver a way to supply fresh memory while the GPU still reads the former
// contents.
extern void(APIENTRYP glBufferData)(GLenum target, GLsizeiptr size, const void* data, GLenum usage);
// The range must lie within the existing storage, which this call does not enlarge. If the GPU
// still uses the range, the driver has to wait or keep a copy.
extern void(APIENTRYP glBufferSubData)(GLenum target, GLintptr offset, GLsizeiptr size,
                                       const void* data);
extern void(APIENTRYP glGetBufferSubData)(GLenum target, GLintptr offset, GLsizeiptr size,
                                          void* data);
// Returns null on failure. The pointer is valid until the buffer is unmapped, and drawing from a
// buffer mapped this way is an error.
extern void*(APIENTRYP glMapBuffer)(GLenum target, GLenum access);
// GL_FALSE means the contents were lost while mapped, for example through a display change, and
// have to be written again.
extern GLboolean(APIENTRYP glUnmapBuffer)(GLenum target);
extern void(APIENTRYP glGetBufferParameteriv)(GLenum target, GLenum pname, GLint* params);
extern void(APIENTRYP glGetBufferPointerv)(GLenum target, GLenum pname, void** params);
extern void(APIENTRYP glBlendEquationSeparate)(GLenum modeRGB, GLenum modeAlpha);
// Entry i receives the fragment shader's output location i, and GL_NONE throws that output away.
// The list is part of the bound draw framebuffer, so it is set once for each framebuffer.
extern void(APIENTRYP glDrawBuffers)(GLsizei n, const GLenum* bufs);
extern void(APIENTRYP glStencilOpSeparate)(GLenum face, GLenum sfail, GLenum dpfail, GLenum dppass);
extern void(APIENTRYP glStencilFuncSeparate)(GLenum face, GLenum func, GLint ref, GLuint mask);
extern void(APIENTRYP glStencilMaskSeparate)(GLenum face, GLuint mask);
extern void(APIENTRYP glAttachShader)(GLuint program, GLuint shader);
// Takes effect at the next glLinkProgram; calling it on a linked program does not move attributes
// until the program is linked again.
extern void(APIENTRYP glBindAttribLocation)(GLuint program, GLuint index, const GLchar* name);
// Reports no result itself. Read GL_COMPILE_STATUS with glGetShaderiv, which also waits for a
// driver that compiles in the background.
extern void(APIENTRYP glCompileShader)(GLuint shader);
extern GLuint(APIENTRYP glCreateProgram)(void);
extern GLuint(APIENTRYP glCreateShader)(GLenum type);
// A program in use by a context is just marked for deletion and goes away once it is no longer
// current. Zero is ignored.
extern void(APIENTRYP glDeleteProgram)(GLuint program);
// A shader attached to a program lives on until it is detached or the program is deleted, so it
// may be deleted straight after linking.
extern void(APIENTRYP glDeleteShader)(GLuint shader);
extern void(APIENTRYP glDetachShader)(GLuint program, GLuint shader);
extern void(APIENTRYP glDisableVertexAttribArray)(GLuint index);
extern void(APIENTRYP glEnableVertexAttribArray)(GLuint index);
// Here index counts from 0 to the number of active attributes and is not a location; look the
// returned name up with glGetAttribLocation.
extern void(APIENTRYP glGetActiveAttrib)(GLuint program, GLuint index, GLsizei bufSize,
                                         GLsizei* length, GLint* size, GLenum* type, GLchar* name);
extern void(APIENTRYP glGetActiveUniform)(GLuint program, GLuint index, GLsizei bufSize,
                                          GLsizei* length, GLint* size, GLenum* type, GLchar* name);
extern void(APIENTRYP glGetAttachedShaders)(GLuint program, GLsizei maxCount, GLsizei* count,
                                            GLuint* shaders);
// Returns -1 for a name the linked program does not use, including one the compiler removed. The
// value must not go to glEnableVertexAttribArray, which would take it as a huge unsigned index.
extern GLint(APIENTRYP glGetAttribLocation)(GLuint program, const GLchar* name);
extern void(APIENTRYP glGetProgramiv)(GLuint program, GLenum pname, GLint* params);
// GL_INFO_LOG_LENGTH includes the terminating null, but the returned length leaves it out: the
// text "OK" reports 3 and then 2. A size of 0 means there is no log.
extern void(APIENTRYP glGetProgramInfoLog)(GLuint program, GLsizei bufSize, GLsizei* length,
                                           GLchar* infoLog);
extern void(APIENTRYP glGetShaderiv)(GLuint shader, GLenum pname, GLint* params);
extern void(APIENTRYP glGetShaderInfoLog)(GLuint shader, GLsizei bufSize, GLsizei* length,
                                          GLchar* infoLog);
extern void(APIENTRYP glGetShaderSource)(GLuint shader, GLsizei bufSize, GLsizei* length,
                                         GLchar* source);
// Returns -1 for a uniform that is missing or removed as unused. The glUniform calls ignore -1
// silently, so a misspelt name shows no error. Look locations up again after relinking, as they
// may change.
extern GLint(APIENTRYP glGetUniformLocation)(GLuint program, const GLchar* name);
extern void(APIENTRYP glGetUniformfv)(GLuint program, GLint location, GLfloat* params);
extern void(APIENTRYP glGetUniformiv)(GLuint program, GLint location, GLint* params);
extern void(APIENTRYP glGetVertexAttribdv)(GLuint index, GLenum pname, GLdouble* params);
extern void(APIENTRYP glGetVertexAttribfv)(GLuint index, GLenum pname, GLfloat* params);
extern void(APIENTRYP glGetVertexAttribiv)(GLuint index, GLenum pname, GLint* params);
extern void(APIENTRYP glGetVertexAttribPointerv)(GLuint index, GLenum pname, void** pointer);
extern GLboolean(APIENTRYP glIsProgram)(GLuint program);
extern GLboolean(APIENTRYP glIsShader)(GLuint shader);
// The outcome is read as GL_LINK_STATUS. Relinking resets uniforms to their initial values, so
// they have to be uploaded again.
extern void(APIENTRYP glLinkProgram)(GLuint program);
// Copies the text, so the strings may be freed on return. A null length array, or a negative entry
// in it, means that the string concerned ends with a null character.
extern void(APIENTRYP glShaderSource)(GLuint shader, GLsizei count, const GLchar* const* string,
                                      const GLint* length);
extern void(APIENTRYP glUseProgram)(GLuint program);
// Writes to the program currently in use and the value stays with that program. Calling it before
// glUseProgram has chosen a program is an error, and so is a type that does not match the
// declaration.
extern void(APIENTRYP glUniform1f)(GLint location, GLfloat v0);
extern void(APIENTRYP glUniform2f)(GLint location, GLfloat v0, GLfloat v1);
extern void(APIENTRYP glUniform3f)(GLint location, GLfloat v0, GLfloat v1, GLfloat v2);
extern void(APIENTRYP glUniform4f)(GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3);
// Sampler uniforms are set through this form with the plain unit number: 2 for the unit selected
// by GL_TEXTURE0 + 2.
extern void(APIENTRYP glUniform1i)(GLint location, GLint v0);
extern void(APIENTRYP glUniform2i)(GLint location, GLint v0, GLint v1);
extern void(APIENTRYP glUniform3i)(GLint location, GLint v0, GLint v1, GLint v2);
extern void(APIENTRYP glUniform4i)(GLint location, GLint v0, GLint v1, GLint v2, GLint v3);
// count is the number of array elements, not of values. glUniform3fv with a count of 2 reads six
// floats.
extern void(APIENTRYP glUniform1fv)(GLint location, GLsizei count, const GLfloat* value);
extern void(APIENTRYP glUniform2fv)(GLint location, GLsizei count, const GLfloat* value);
extern void(APIENTRYP glUniform3fv)(GLint location, GLsizei count, const GLfloat* value);
extern void(APIENTRYP glUniform4fv)(GLint location, GLsizei count, const GLfloat* value);
extern void(APIENTRYP glUniform1iv)(GLint location, GLsizei count, const GLint* value);
extern void(APIENTRYP glUniform2iv)(GLint location, GLsizei count, const GLint* value);
extern void(APIENTRYP glUniform3iv)(GLint location, GLsizei count, const GLint* value);
extern void(APIENTRYP glUniform4iv)(GLint location, GLsizei count, const GLint* value);
extern void(APIENTRYP glUniformMatrix2fv)(GLint location, GLsizei count, GLboolean transpose,
                                          const GLfloat* value);
extern void(APIENTRYP glUniformMatrix3fv)(GLint location, GLsizei count, GLboolean transpose,
                                          const GLfloat* value);
// Reads 16 floats per matrix. With transpose set to GL_FALSE they are taken column by column, so
// row-ordered data needs GL_TRUE or a transposed copy.
extern void(APIENTRYP glUniformMatrix4fv)(GLint location, GLsizei count, GLboolean transpose,
                                          const GLfloat* value);
// Checks the program against the state at the time of the call, such as which textures are bound.
// The verdict, read as GL_VALIDATE_STATUS, loses its meaning once that state changes.
extern void(APIENTRYP glValidateProgram)(GLuint program);
// Sets the value a shader input sees while the attribute's array is disabled. Components not given
// become y = 0, z = 0 and w = 1.
extern void(APIENTRYP glVertexAttrib1d)(GLuint index, GLdouble x);
extern void(APIENTRYP glVertexAttrib1dv)(GLuint index, const GLdouble* v);
extern void(APIENTRYP glVertexAttrib1f)(GLuint index, GLfloat x);
extern void(APIENTRYP glVertexAttrib1fv)(GLuint index, const GLfloat* v);
extern void(APIENTRYP glVertexAttrib1s)(GLuint index, GLshort x);
extern void(APIENTRYP glVertexAttrib1sv)(GLuint index, const GLshort* v);
extern void(APIENTRYP glVertexAttrib2d)(GLuint index, GLdouble x, GLdouble y);
extern void(APIENTRYP glVertexAttrib2dv)(GLuint index, const GLdouble* v);
extern void(APIENTRYP glVertexAttrib2f)(GLuint index, GLfloat x, GLfloat y);
extern void(APIENTRYP glVertexAttrib2fv)(GLuint index, const GLfloat* v);
extern void(APIENTRYP glVertexAttrib2s)(GLuint index, GLshort x, GLshort y);
extern void(APIENTRYP glVertexAttrib2sv)(GLuint index, const GLshort* v);
extern void(APIENTRYP glVertexAttrib3d)(GLuint index, GLdouble x, GLdouble y, GLdouble z);
extern void(APIENTRYP glVertexAttrib3dv)(GLuint index, const GLdouble* v);
extern void(APIENTRYP glVertexAttrib3f)(GLuint index, GLfloat x, GLfloat y, GLfloat z);
extern void(APIENTRYP glVertexAttrib3fv)(GLuint index, const GLfloat* v);
extern void(APIENTRYP glVertexAttrib3s)(GLuint index, GLshort x, GLshort y, GLshort z);
extern void(APIENTRYP glVertexAttrib3sv)(GLuint index, const GLshort* v);
// The N forms scale integers to a unit range, so an unsigned byte of 255 arrives as 1.0. The forms
// without N convert the number itself, and 255 arrives as 255.0.
extern void(APIENTRYP glVertexAttrib4Nbv)(GLuint index, const GLbyte* v);
extern void(APIENTRYP glVertexAttrib4Niv)(GLuint index, const GLint* v);
extern void(APIENTRYP glVertexAttrib4Nsv)(GLuint index, const GLshort* v);
extern void(APIENTRYP glVertexAttrib4Nub)(GLuint index, GLubyte x, GLubyte y, GLubyte z, GLubyte w);
extern void(APIENTRYP glVertexAttrib4Nubv)(GLuint index, const GLubyte* v);
extern void(APIENTRYP glVertexAttrib4Nuiv)(GLuint index, const GLuint* v);
extern void(APIENTRYP glVertexAttrib4Nusv)(GLuint index, const GLushort* v);
extern void(APIENTRYP glVertexAttrib4bv)(GLuint index, const GLbyte* v);
extern void(APIENTRYP glVertexAttrib4d)(GLuint index, GLdouble x, GLdouble y, GLdouble z,
                                        GLdouble w);
extern void(APIENTRYP glVertexAttrib4dv)(GLuint index, const GLdouble* v);
extern void(APIENTRYP glVertexAttrib4f)(GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w);
extern void(APIENTRYP glVertexAttrib4fv)(GLuint index, const GLfloat* v);
extern void(APIENTRYP glVertexAttrib4iv)(GLuint index, const GLint* v);
extern void(APIENTRYP glVertexAttrib4s)(GLuint index, GLshort x, GLshort y, GLshort z, GLshort w);
extern void(APIENTRYP glVertexAttrib4sv)(GLuint index, const GLshort* v);
extern void(APIENTRYP glVertexAttrib4ubv)(GLuint index, const GLubyte* v);
extern void(APIENTRYP glVertexAttrib4uiv)(GLuint index, const GLuint* v);
extern void(APIENTRYP glVertexAttrib4usv)(GLuint index, const GLushort* v);
// Records the buffer bound to GL_ARRAY_BUFFER at this moment, together with a byte offset. For
// vertices of three floats and four colour bytes the stride is 16 and the colours start at offset
// 12. Binding another array buffer later does not redirect the attribute.
extern void(APIENTRYP glVertexAttribPointer)(GLuint index, GLint size, GLenum type,
                                             GLboolean normalized, GLsizei stride,
                                             const void* pointer);
// The first digit is the number of columns and the second the number of rows, so 2x3 reads two
// columns of three floats, six per matrix.
extern void(APIENTRYP glUniformMatrix2x3fv)(GLint location, GLsizei count, GLboolean transpose,
                                            const GLfloat* value);
extern void(APIENTRYP glUniformMatrix3x2fv)(GLint location, GLsizei count, GLboolean transpose,
                                            const GLfloat* value);
extern void(APIENTRYP glUniformMatrix2x4fv)(GLint location, GLsizei count, GLboolean transpose,
                                            const GLfloat* value);
extern void(APIENTRYP glUniformMatrix4x2fv)(GLint location, GLsizei count, GLboolean transpose,
                                            const GLfloat* value);
extern void(APIENTRYP glUniformMatrix3x4fv)(GLint location, GLsizei count, GLboolean transpose,
                                            const GLfloat* value);
extern void(APIENTRYP glUniformMatrix4x3fv)(GLint location, GLsizei count, GLboolean transpose,
                                            const GLfloat* value);
// Commands up to glEndConditionalRender may be skipped when the query found no samples. The mode
// decides whether the GPU waits for the result or draws when it is not ready.
extern void(APIENTRYP glBeginConditionalRender)(GLuint id, GLenum mode);
extern void(APIENTRYP glBindFragDataLocation)(GLuint program, GLuint color, const GLchar* name);
extern void(APIENTRYP glClampColor)(GLenum target, GLenum clamp);
extern void(APIENTRYP glEndConditionalRender)(void);
extern void(APIENTRYP glGetBooleani_v)(GLenum target, GLuint index, GLboolean* data);
// Feeds an integer shader input without conversion. Declaring the input as float while using these
// forms leaves its value undefined.
extern void(APIENTRYP glVertexAttribI1i)(GLuint index, GLint x);
extern void(APIENTRYP glVertexAttribI2i)(GLuint index, GLint x, GLint y);
extern void(APIENTRYP glVertexAttribI3i)(GLuint index, GLint x, GLint y, GLint z);
extern void(APIENTRYP glVertexAttribI1ui)(GLuint index, GLuint x);
extern void(APIENTRYP glVertexAttribI2ui)(GLuint index, GLuint x, GLuint y);
extern void(APIENTRYP glVertexAttribI3ui)(GLuint index, GLuint x, GLuint y, GLuint z);
extern void(APIENTRYP glVertexAttribI1iv)(GLuint index, const GLint* v);
extern void(APIENTRYP glVertexAttribI2iv)(GLuint index, const GLint* v);
extern void(APIENTRYP glVertexAttribI3iv)(GLuint index, const GLint* v);
extern void(APIENTRYP glVertexAttribI1uiv)(GLuint index, const GLuint* v);
extern void(APIENTRYP glVertexAttribI2uiv)(GLuint index, const GLuint* v);
extern void(APIENTRYP glVertexAttribI3uiv)(GLuint index, const GLuint* v);
extern void(APIENTRYP glVertexAttribI4bv)(GLuint index, const GLbyte* v);
extern void(APIENTRYP glVertexAttribI4sv)(GLuint index, const GLshort* v);
extern void(APIENTRYP glVertexAttribI4ubv)(GLuint index, const GLubyte* v);
extern void(APIENTRYP glVertexAttribI4usv)(GLuint index, const GLushort* v);
extern void(APIENTRYP glBeginTransformFeedback)(GLenum primitiveMode);
extern void(APIENTRYP glEndTransformFeedback)(void);
// Names the outputs to capture at the next link; a program linked earlier keeps its old list. The
// buffer mode chooses between one shared buffer and a buffer for each output.
extern void(APIENTRYP glTransformFeedbackVaryings)(GLuint program, GLsizei count,
                                                   const GLchar* const* varyings,
                                                   GLenum bufferMode);
extern void(APIENTRYP glGetTransformFeedbackVarying)(GLuint program, GLuint index, GLsizei bufSize,
                                                     GLsizei* length, GLsizei* size, GLenum* type,
                                                     GLchar* name);
// Clears depth and stencil together in one call. The buffer must be GL_DEPTH_STENCIL and
// drawbuffer must be 0.
extern void(APIENTRYP glClearBufferfi)(GLenum buffer, GLint drawbuffer, GLfloat depth,
                                       GLint stencil);
// For colour, drawbuffer is a position in the glDrawBuffers list and value holds four floats. For
// depth it is 0 and one float is read. The stored glClearColor is not used.
extern void(APIENTRYP glClearBufferfv)(GLenum buffer, GLint drawbuffer, const GLfloat* value);
extern void(APIENTRYP glClearBufferiv)(GLenum buffer, GLint drawbuffer, const GLint* value);
extern void(APIENTRYP glClearBufferuiv)(GLenum buffer, GLint drawbuffer, const GLuint* value);
extern GLint(APIENTRYP glGetFragDataLocation)(GLuint program, const GLchar* name);
// Init loads this before the rest of the table, because InitExtensionList needs it. An index at or
// beyond GL_NUM_EXTENSIONS gives null.
extern const GLubyte*(APIENTRYP glGetStringi)(GLenum name, GLuint index);
extern void(APIENTRYP glGetUniformuiv)(GLuint program, GLint location, GLuint* params);
extern void(APIENTRYP glUniform1ui)(GLint location, GLuint v0);
extern void(APIENTRYP glUniform1uiv)(GLint location, GLsizei count, const GLuint* value);
extern void(APIENTRYP glUniform2ui)(GLint location, GLuint v0, GLuint v1);
extern void(APIENTRYP glUniform2uiv)(GLint location, GLsizei count, const GLuint* value);
extern void(APIENTRYP glUniform3ui)(GLint location, GLuint v0, GLuint v1, GLuint v2);
extern void(APIENTRYP glUniform3uiv)(GLint location, GLsizei count, const GLuint* value);
extern void(APIENTRYP glUniform4ui)(GLint location, GLuint v0, GLuint v1, GLuint v2, GLuint v3);
extern void(APIENTRYP glUniform4uiv)(GLint location, GLsizei count, const GLuint* value);
extern void(APIENTRYP glGetVertexAttribIiv)(GLuint index, GLenum pname, GLint* params);
extern void(APIENTRYP glGetVertexAttribIuiv)(GLuint index, GLenum pname, GLuint* params);
extern void(APIENTRYP glVertexAttribI4i)(GLuint index, GLint x, GLint y, GLint z, GLint w);
extern void(APIENTRYP glVertexAttribI4iv)(GLuint index, const GLint* v);
extern void(APIENTRYP glVertexAttribI4ui)(GLuint index, GLuint x, GLuint y, GLuint z, GLuint w);
extern void(APIENTRYP glVertexAttribI4uiv)(GLuint index, const GLuint* v);
// Integers reach the shader unchanged. Using glVertexAttribPointer for the same data converts it
// to floating point, which does not fit an integer input.
extern void(APIENTRYP glVertexAttribIPointer)(GLuint index, GLint size, GLenum type, GLsizei stride,
                                              const void* pointer);
extern void(APIENTRYP glColorMaski)(GLuint index, GLboolean r, GLboolean g, GLboolean b,
                                    GLboolean a);
extern void(APIENTRYP glDisablei)(GLenum target, GLuint index);
extern void(APIENTRYP glEnablei)(GLenum target, GLuint index);
extern GLboolean(APIENTRYP glIsEnabledi)(GLenum target, GLuint index);
extern void(APIENTRYP glGetTexParameterIiv)(GLenum target, GLenum pname, GLint* params);
extern void(APIENTRYP glGetTexParameterIuiv)(GLenum target, GLenum pname, GLuint* params);
extern void(APIENTRYP glTexParameterIiv)(GLenum target, GLenum pname, const GLint* params);
extern void(APIENTRYP glTexParameterIuiv)(GLenum target, GLenum pname, const GLuint* params);
// Works once GL_PRIMITIVE_RESTART is enabled. The number must match the index data: 0xFFFF for
// full 16-bit restart values, whereas 0xFFFFFFFF cannot occur in GLushort indices.
extern void(APIENTRYP glPrimitiveRestartIndex)(GLuint index);
extern void(APIENTRYP glDrawArraysInstanced)(GLenum mode, GLint first, GLsizei count,
                                             GLsizei instancecount);
extern void(APIENTRYP glDrawElementsInstanced)(GLenum mode, GLsizei count, GLenum type,
                                               const void* indices, GLsizei instancecount);
// Makes the buffer's contents readable as a one-dimensional array of texels. The data is not
// copied, so later writes to the buffer show in the texture.
extern void(APIENTRYP glTexBuffer)(GLenum target, GLenum internalformat, GLuint buffer);
extern void(APIENTRYP glGetBufferParameteri64v)(GLenum target, GLenum pname, GLint64* params);
extern void(APIENTRYP glGetInteger64i_v)(GLenum target, GLuint index, GLint64* data);
// Attaches a whole level. For array, cube and three-dimensional textures this makes a layered
// attachment, where a shader picks the layer; glFramebufferTextureLayer attaches one.
extern void(APIENTRYP glFramebufferTexture)(GLenum target, GLenum attachment, GLuint texture,
                                            GLint level);
// baseinstance shifts which per-instance attributes are fetched, but gl_InstanceID still starts at
// 0.
extern void(APIENTRYP glDrawArraysInstancedBaseInstance)(GLenum mode, GLint first, GLsizei count,
                                                         GLsizei instancecount,
                                                         GLuint baseinstance);
extern void(APIENTRYP glDrawElementsInstancedBaseInstance)(GLenum mode, GLsizei count, GLenum type,
                                                           const void* indices,
                                                           GLsizei instancecount,
                                                           GLuint baseinstance);
// basevertex is added to each index after it is read. With a base of 100, index 3 fetches vertex
// 103, so meshes in one large buffer can keep small indices.
extern void(APIENTRYP glDrawElementsInstancedBaseVertexBaseInstance)(
    GLenum mode, GLsizei count, GLenum type, const void* indices, GLsizei instancecount,
    GLint basevertex, GLuint baseinstance);
extern void(APIENTRYP glGetActiveAtomicCounterBufferiv)(GLuint program, GLuint bufferIndex,
                                                        GLenum pname, GLint* params);
// For a single layer, layered is GL_FALSE and layer picks it; with GL_TRUE the layer argument is
// ignored. Shader writes made this way need glMemoryBarrier before other commands rely on them.
extern void(APIENTRYP glBindImageTexture)(GLuint unit, GLuint texture, GLint level,
                                          GLboolean layered, GLint layer, GLenum access,
                                          GLenum format);
// The bits name the way the data is used next, not how it was written. Storage written by a
// compute shader and then read as vertices needs GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT.
extern void(APIENTRYP glMemoryBarrier)(GLbitfield barriers);
extern void(APIENTRYP glTexStorage1D)(GLenum target, GLsizei levels, GLenum internalformat,
                                      GLsizei width);
// Fixes format, size and level count for good; glTexImage2D on this texture fails afterwards,
// while contents can still be updated. A full chain for 256 by 256 pixels has 9 levels, from 256
// down to 1, and asking for more is an error.
extern void(APIENTRYP glTexStorage2D)(GLenum target, GLsizei levels, GLenum internalformat,
                                      GLsizei width, GLsizei height);
extern void(APIENTRYP glTexStorage3D)(GLenum target, GLsizei levels, GLenum internalformat,
                                      GLsizei width, GLsizei height, GLsizei depth);
extern void(APIENTRYP glDrawTransformFeedbackInstanced)(GLenum mode, GLuint id,
                                                        GLsizei instancecount);
extern void(APIENTRYP glDrawTransformFeedbackStreamInstanced)(GLenum mode, GLuint id, GLuint stream,
                                                              GLsizei instancecount);
// count limits how many integers are written. Query GL_NUM_SAMPLE_COUNTS first to size the array
// for GL_SAMPLES.
extern void(APIENTRYP glGetInternalformativ)(GLenum target, GLenum internalformat, GLenum pname,
                                             GLsizei count, GLint* params);
extern void(APIENTRYP glClearBufferData)(GLenum target, GLenum internalformat, GLenum format,
                                         GLenum type, const void* data);
extern void(APIENTRYP glClearBufferSubData)(GLenum target, GLenum internalformat, GLintptr offset,
                                            GLsizeiptr size, GLenum format, GLenum type,
                                            const void* data);
// Arguments count work groups, not shader invocations. With a local size of 8 by 8, a 100 by 60
// image needs 13 by 8 groups, rounding up; a zero in any direction runs nothing.
extern void(APIENTRYP glDispatchCompute)(GLuint num_groups_x, GLuint num_groups_y,
                                         GLuint num_groups_z);
// The argument is a byte offset into the buffer bound to GL_DISPATCH_INDIRECT_BUFFER, where three
// GLuint counts are read. It must be a multiple of 4.
extern void(APIENTRYP glDispatchComputeIndirect)(GLintptr indirect);
// Copies raw texel data without conversion or scaling, so the formats must be compatible in size
// or view class. No framebuffer is involved, and scissor and masks do not apply.
extern void(APIENTRYP glCopyImageSubData)(GLuint srcName, GLenum srcTarget, GLint srcLevel,
                                          GLint srcX, GLint srcY, GLint srcZ, GLuint dstName,
                                          GLenum dstTarget, GLint dstLevel, GLint dstX, GLint dstY,
                                          GLint dstZ, GLsizei srcWidth, GLsizei srcHeight,
                                          GLsizei srcDepth);
extern void(APIENTRYP glFramebufferParameteri)(GLenum target, GLenum pname, GLint param);
extern void(APIENTRYP glGetFramebufferParameteriv)(GLenum target, GLenum pname, GLint* params);
extern void(APIENTRYP glGetInternalformati64v)(GLenum target, GLenum internalformat, GLenum pname,
                                               GLsizei count, GLint64* params);
extern void(APIENTRYP glInvalidateTexSubImage)(GLuint texture, GLint level, GLint xoffset,
                                               GLint yoffset, GLint zoffset, GLsizei width,
                                               GLsizei height, GLsizei depth);
// Declares the contents disposable. Reading the level before writing it again yields undefined
// values, so call this after the last use of the data.
extern void(APIENTRYP glInvalidateTexImage)(GLuint texture, GLint level);
extern void(APIENTRYP glInvalidateBufferSubData)(GLuint buffer, GLintptr offset, GLsizeiptr length);
extern void(APIENTRYP glInvalidateBufferData)(GLuint buffer);
// Uses attachment names, as with GL_DEPTH_ATTACHMENT; the default framebuffer uses GL_COLOR,
// GL_DEPTH and GL_STENCIL instead.
extern void(APIENTRYP glInvalidateFramebuffer)(GLenum target, GLsizei numAttachments,
                                               const GLenum* attachments);
extern void(APIENTRYP glInvalidateSubFramebuffer)(GLenum target, GLsizei numAttachments,
                                                  const GLenum* attachments, GLint x, GLint y,
                                                  GLsizei width, GLsizei height);
// Each command holds four GLuint values, 16 bytes, and the indexed form below holds five, 20
// bytes. A stride of 0 means packed commands. With a bound indirect buffer, indirect is an offset.
extern void(APIENTRYP glMultiDrawArraysIndirect)(GLenum mode, const void* indirect,
                                                 GLsizei drawcount, GLsizei stride);
extern void(APIENTRYP glMultiDrawElementsIndirect)(GLenum mode, GLenum type, const void* indirect,
                                                   GLsizei drawcount, GLsizei stride);
extern void(APIENTRYP glGetProgramInterfaceiv)(GLuint program, GLenum programInterface,
                                               GLenum pname, GLint* params);
// Returns GL_INVALID_INDEX when the program has no active resource of that name. The index
// addresses the resource in later queries and is not its location or binding.
extern GLuint(APIENTRYP glGetProgramResourceIndex)(GLuint program, GLenum programInterface,
                                                   const GLchar* name);
extern void(APIENTRYP glGetProgramResourceName)(GLuint program, GLenum programInterface,
                                                GLuint index, GLsizei bufSize, GLsizei* length,
                                                GLchar* name);
// Writes the answers one after another in the order of props, at most count integers in total. A
// property may yield several values, so length can exceed propCount.
extern void(APIENTRYP glGetProgramResourceiv)(GLuint program, GLenum programInterface, GLuint index,
                                              GLsizei propCount, const GLenum* props, GLsizei count,
                                              GLsizei* length, GLint* params);
extern GLint(APIENTRYP glGetProgramResourceLocation)(GLuint program, GLenum programInterface,
                                                     const GLchar* name);
extern GLint(APIENTRYP glGetProgramResourceLocationIndex)(GLuint program, GLenum programInterface,
                                                          const GLchar* name);
extern void(APIENTRYP glShaderStorageBlockBinding)(GLuint program, GLuint storageBlockIndex,
                                                   GLuint storageBlockBinding);
// The offset must be a multiple of GL_TEXTURE_BUFFER_OFFSET_ALIGNMENT, which varies with the
// driver, so query it before dividing a buffer into ranges.
extern void(APIENTRYP glTexBufferRange)(GLenum target, GLenum internalformat, GLuint buffer,
                                        GLintptr offset, GLsizeiptr size);
extern void(APIENTRYP glTexStorage2DMultisample)(GLenum target, GLsizei samples,
                                                 GLenum internalformat, GLsizei width,
                                                 GLsizei height, GLboolean fixedsamplelocations);
extern void(APIENTRYP glTexStorage3DMultisample)(GLenum target, GLsizei samples,
                                                 GLenum internalformat, GLsizei width,
                                                 GLsizei height, GLsizei depth,
                                                 GLboolean fixedsamplelocations);
// The original must have immutable storage, from glTexStorage2D for example, and texture must be a
// fresh name from glGenTextures that was not bound yet. Both then share the same memory, so a
// write through one shows in the other.
extern void(APIENTRYP glTextureView)(GLuint texture, GLenum target, GLuint origtexture,
                                     GLenum internalformat, GLuint minlevel, GLuint numlevels,
                                     GLuint minlayer, GLuint numlayers);
// The stride here is literal: 0 makes every vertex read the same element. This differs from
// glVertexAttribPointer, where 0 means tightly packed.
extern void(APIENTRYP glBindVertexBuffer)(GLuint bindingindex, GLuint buffer, GLintptr offset,
                                          GLsizei stride);
// Describes layout without naming a buffer. relativeoffset is counted from the start of one
// vertex; glVertexAttribBinding links the attribute to a buffer slot set by glBindVertexBuffer.
extern void(APIENTRYP glVertexAttribFormat)(GLuint attribindex, GLint size, GLenum type,
                                            GLboolean normalized, GLuint relativeoffset);
extern void(APIENTRYP glVertexAttribIFormat)(GLuint attribindex, GLint size, GLenum type,
                                             GLuint relativeoffset);
// Feeds double inputs at full precision. Data of type GL_DOUBLE passed through
// glVertexAttribFormat is converted to single precision instead.
extern void(APIENTRYP glVertexAttribLFormat)(GLuint attribindex, GLint size, GLenum type,
                                             GLuint relativeoffset);
extern void(APIENTRYP glVertexAttribBinding)(GLuint attribindex, GLuint bindingindex);
extern void(APIENTRYP glVertexBindingDivisor)(GLuint bindingindex, GLuint divisor);
// GL_DONT_CARE widens a filter to any value. When ids are listed, source and type must be specific
// and severity must be GL_DONT_CARE.
extern void(APIENTRYP glDebugMessageControl)(GLenum source, GLenum type, GLenum severity,
                                             GLsizei count, const GLuint* ids, GLboolean enabled);
extern void(APIENTRYP glDebugMessageInsert)(GLenum source, GLenum type, GLuint id, GLenum severity,
                                            GLsizei length, const GLchar* buf);
// The driver may call back from another thread or later than the offending call unless
// GL_DEBUG_OUTPUT_SYNCHRONOUS is enabled. userParam is handed back unchanged and must stay valid
// while the callback is installed. The callback must not call OpenGL.
extern void(APIENTRYP glDebugMessageCallback)(GLDEBUGPROC callback, const void* userParam);
// Removes the messages it returns and gives their number. A message that does not fit in the
// remaining text space ends the retrieval and stays in the log.
extern GLuint(APIENTRYP glGetDebugMessageLog)(GLuint count, GLsizei bufSize, GLenum* sources,
                                              GLenum* types, GLuint* ids, GLenum* severities,
                                              GLsizei* lengths, GLchar* messageLog);
// Each push needs a glPopDebugGroup. Message filters changed inside the group are restored at the
// pop.
extern void(APIENTRYP glPushDebugGroup)(GLenum source, GLuint id, GLsizei length,
                                        const GLchar* message);
extern void(APIENTRYP glPopDebugGroup)(void);
extern void(APIENTRYP glObjectLabel)(GLenum identifier, GLuint name, GLsizei length,
                                     const GLchar* label);
extern void(APIENTRYP glGetObjectLabel)(GLenum identifier, GLuint name, GLsizei bufSize,
                                        GLsizei* length, GLchar* label);
extern void(APIENTRYP glObjectPtrLabel)(const void* ptr, GLsizei length, const GLchar* label);
extern void(APIENTRYP glGetObjectPtrLabel)(const void* ptr, GLsizei bufSize, GLsizei* length,
                                           GLchar* label);
// The storage cannot be resized, and flags fix what is allowed later: without
// GL_DYNAMIC_STORAGE_BIT, glBufferSubData is an error, and mapping needs the matching read or
// write bit. GL_MAP_PERSISTENT_BIT allows drawing while the buffer stays mapped.
extern void(APIENTRYP glBufferStorage)(GLenum target, GLsizeiptr size, const void* data,
                                       GLbitfield flags);
// Fills a level without attaching it to a framebuffer. Null data fills it with zeros, unlike null
// pixels in glTexImage2D, which leave the contents undefined.
extern void(APIENTRYP glClearTexImage)(GLuint texture, GLint level, GLenum format, GLenum type,
                                       const void* data);
extern void(APIENTRYP glClearTexSubImage)(GLuint texture, GLint level, GLint xoffset, GLint yoffset,
                                          GLint zoffset, GLsizei width, GLsizei height,
                                          GLsizei depth, GLenum format, GLenum type,
                                          const void* data);
// Binds count consecutive slots in one call; a null array unbinds them. The generic binding of the
// target is not changed, unlike with glBindBufferBase.
extern void(APIENTRYP glBindBuffersBase)(GLenum target, GLuint first, GLsizei count,
                                         const GLuint* buffers);
extern void(APIENTRYP glBindBuffersRange)(GLenum target, GLuint first, GLsizei count,
                                          const GLuint* buffers, const GLintptr* offsets,
                                          const GLsizeiptr* sizes);
// Each texture goes to the target of its own type, so no target is passed. A 0 entry clears every
// target of that unit, and a null array does so for the whole range.
extern void(APIENTRYP glBindTextures)(GLuint first, GLsizei count, const GLuint* textures);
extern void(APIENTRYP glBindSamplers)(GLuint first, GLsizei count, const GLuint* samplers);
extern void(APIENTRYP glBindImageTextures)(GLuint first, GLsizei count, const GLuint* textures);
extern void(APIENTRYP glBindVertexBuffers)(GLuint first, GLsizei count, const GLuint* buffers,
                                           const GLintptr* offsets, const GLsizei* strides);
// With GL_ZERO_TO_ONE, clip depth runs from 0 to w, and the projection matrix must be built for
// it. This keeps more precision for reversed depth, where -1..1 loses it in the scaling to 0..1.
extern void(APIENTRYP glClipControl)(GLenum origin, GLenum depth);
extern void(APIENTRYP glCreateTransformFeedbacks)(GLsizei n, GLuint* ids);
extern void(APIENTRYP glTransformFeedbackBufferBase)(GLuint xfb, GLuint index, GLuint buffer);
extern void(APIENTRYP glTransformFeedbackBufferRange)(GLuint xfb, GLuint index, GLuint buffer,
                                                      GLintptr offset, GLsizeiptr size);
extern void(APIENTRYP glGetTransformFeedbackiv)(GLuint xfb, GLenum pname, GLint* param);
extern void(APIENTRYP glGetTransformFeedbacki_v)(GLuint xfb, GLenum pname, GLuint index,
                                                 GLint* param);
extern void(APIENTRYP glGetTransformFeedbacki64_v)(GLuint xfb, GLenum pname, GLuint index,
                                                   GLint64* param);
// Creates usable objects at once, not just names, so the glNamedBuffer calls can follow directly.
// A name from glGenBuffers has to be bound once before those calls accept it.
extern void(APIENTRYP glCreateBuffers)(GLsizei n, GLuint* buffers);
extern void(APIENTRYP glNamedBufferStorage)(GLuint buffer, GLsizeiptr size, const void* data,
                                            GLbitfield flags);
extern void(APIENTRYP glNamedBufferData)(GLuint buffer, GLsizeiptr size, const void* data,
                                         GLenum usage);
extern void(APIENTRYP glNamedBufferSubData)(GLuint buffer, GLintptr offset, GLsizeiptr size,
                                            const void* data);
// Copies on the GPU side. Source and destination ranges may be in the same buffer but must not
// overlap.
extern void(APIENTRYP glCopyNamedBufferSubData)(GLuint readBuffer, GLuint writeBuffer,
                                                GLintptr readOffset, GLintptr writeOffset,
                                                GLsizeiptr size);
extern void(APIENTRYP glClearNamedBufferData)(GLuint buffer, GLenum internalformat, GLenum format,
                                              GLenum type, const void* data);
extern void(APIENTRYP glClearNamedBufferSubData)(GLuint buffer, GLenum internalformat,
                                                 GLintptr offset, GLsizeiptr size, GLenum format,
                                                 GLenum type, const void* data);
extern void*(APIENTRYP glMapNamedBuffer)(GLuint buffer, GLenum access);
// access must agree with the flags the storage was created with. An unsynchronised mapping skips
// the driver's wait, so the caller must keep clear of ranges the GPU still uses, usually with
// fences.
extern void*(APIENTRYP glMapNamedBufferRange)(GLuint buffer, GLintptr offset, GLsizeiptr length,
                                              GLbitfield access);
extern GLboolean(APIENTRYP glUnmapNamedBuffer)(GLuint buffer);
// Needed for mappings made with GL_MAP_FLUSH_EXPLICIT_BIT. The offset counts from the start of the
// mapping, not of the buffer: for a mapping at 256, offset 16 means buffer byte 272.
extern void(APIENTRYP glFlushMappedNamedBufferRange)(GLuint buffer, GLintptr offset,
                                                     GLsizeiptr length);
extern void(APIENTRYP glGetNamedBufferParameteriv)(GLuint buffer, GLenum pname, GLint* params);
extern void(APIENTRYP glGetNamedBufferParameteri64v)(GLuint buffer, GLenum pname, GLint64* params);
extern void(APIENTRYP glGetNamedBufferPointerv)(GLuint buffer, GLenum pname, void** params);
extern void(APIENTRYP glGetNamedBufferSubData)(GLuint buffer, GLintptr offset, GLsizeiptr size,
                                               void* data);
extern void(APIENTRYP glCreateFramebuffers)(GLsizei n, GLuint* framebuffers);
// Changes the named framebuffer without binding it, so the current draw and read bindings survive.
// The target must be GL_RENDERBUFFER; renderbuffer 0 detaches what was there.
extern void(APIENTRYP glNamedFramebufferRenderbuffer)(GLuint framebuffer, GLenum attachment,
                                                      GLenum renderbuffertarget,
                                                      GLuint renderbuffer);
extern void(APIENTRYP glNamedFramebufferParameteri)(GLuint framebuffer, GLenum pname, GLint param);
extern void(APIENTRYP glNamedFramebufferTexture)(GLuint framebuffer, GLenum attachment,
                                                 GLuint texture, GLint level);
extern void(APIENTRYP glNamedFramebufferTextureLayer)(GLuint framebuffer, GLenum attachment,
                                                      GLuint texture, GLint level, GLint layer);
extern void(APIENTRYP glNamedFramebufferDrawBuffer)(GLuint framebuffer, GLenum buf);
extern void(APIENTRYP glNamedFramebufferDrawBuffers)(GLuint framebuffer, GLsizei n,
                                                     const GLenum* bufs);
extern void(APIENTRYP glNamedFramebufferReadBuffer)(GLuint framebuffer, GLenum src);
extern void(APIENTRYP glInvalidateNamedFramebufferData)(GLuint framebuffer, GLsizei numAttachments,
                                                        const GLenum* attachments);
extern void(APIENTRYP glInvalidateNamedFramebufferSubData)(GLuint framebuffer,
                                                           GLsizei numAttachments,
                                                           const GLenum* attachments, GLint x,
                                                           GLint y, GLsizei width, GLsizei height);
// Clears one attachment without binding the framebuffer or using the stored clear values. The
// integer form suits signed integer colour or stencil; other colour formats need the form that
// fits them.
extern void(APIENTRYP glClearNamedFramebufferiv)(GLuint framebuffer, GLenum buffer,
                                                 GLint drawbuffer, const GLint* value);
extern void(APIENTRYP glClearNamedFramebufferuiv)(GLuint framebuffer, GLenum buffer,
                                                  GLint drawbuffer, const GLuint* value);
extern void(APIENTRYP glClearNamedFramebufferfv)(GLuint framebuffer, GLenum buffer,
                                                 GLint drawbuffer, const GLfloat* value);
extern void(APIENTRYP glClearNamedFramebufferfi)(GLuint framebuffer, GLenum buffer,
                                                 GLint drawbuffer, GLfloat depth, GLint stencil);
// Framebuffer 0 names the default one on either side. Swapping two coordinates mirrors the image:
// srcY0 = 0, srcY1 = 100 with dstY0 = 100, dstY1 = 0 turns it upside down.
extern void(APIENTRYP glBlitNamedFramebuffer)(GLuint readFramebuffer, GLuint drawFramebuffer,
                                              GLint srcX0, GLint srcY0, GLint srcX1, GLint srcY1,
                                              GLint dstX0, GLint dstY0, GLint dstX1, GLint dstY1,
                                              GLbitfield mask, GLenum filter);
extern GLenum(APIENTRYP glCheckNamedFramebufferStatus)(GLuint framebuffer, GLenum target);
extern void(APIENTRYP glGetNamedFramebufferParameteriv)(GLuint framebuffer, GLenum pname,
                                                        GLint* param);
extern void(APIENTRYP glGetNamedFramebufferAttachmentParameteriv)(GLuint framebuffer,
                                                                  GLenum attachment, GLenum pname,
                                                                  GLint* params);
extern void(APIENTRYP glCreateRenderbuffers)(GLsizei n, GLuint* renderbuffers);
extern void(APIENTRYP glNamedRenderbufferStorage)(GLuint renderbuffer, GLenum internalformat,
                                                  GLsizei width, GLsizei height);
extern void(APIENTRYP glNamedRenderbufferStorageMultisample)(GLuint renderbuffer, GLsizei samples,
                                                             GLenum internalformat, GLsizei width,
                                                             GLsizei height);
extern void(APIENTRYP glGetNamedRenderbufferParameteriv)(GLuint renderbuffer, GLenum pname,
                                                         GLint* params);
// The target fixes the texture type at creation, so later glTexture calls need no target. Storage
// must still be allocated, for instance with glTextureStorage2D.
extern void(APIENTRYP glCreateTextures)(GLenum target, GLsizei n, GLuint* textures);
extern void(APIENTRYP glTextureBuffer)(GLuint texture, GLenum internalformat, GLuint buffer);
extern void(APIENTRYP glTextureBufferRange)(GLuint texture, GLenum internalformat, GLuint buffer,
                                            GLintptr offset, GLsizeiptr size);
extern void(APIENTRYP glTextureStorage1D)(GLuint texture, GLsizei levels, GLenum internalformat,
                                          GLsizei width);
extern void(APIENTRYP glTextureStorage2D)(GLuint texture, GLsizei levels, GLenum internalformat,
                                          GLsizei width, GLsizei height);
extern void(APIENTRYP glTextureStorage3D)(GLuint texture, GLsizei levels, GLenum internalformat,
                                          GLsizei width, GLsizei height, GLsizei depth);
extern void(APIENTRYP glTextureStorage2DMultisample)(GLuint texture, GLsizei samples,
                                                     GLenum internalformat, GLsizei width,
                                                     GLsizei height,
                                                     GLboolean fixedsamplelocations);
extern void(APIENTRYP glTextureStorage3DMultisample)(GLuint texture, GLsizei samples,
                                                     GLenum internalformat, GLsizei width,
                                                     GLsizei height, GLsizei depth,
                                                     GLboolean fixedsamplelocations);
extern void(APIENTRYP glTextureSubImage1D)(GLuint texture, GLint level, GLint xoffset,
                                           GLsizei width, GLenum format, GLenum type,
                                           const void* pixels);
extern void(APIENTRYP glTextureSubImage2D)(GLuint texture, GLint level, GLint xoffset,
                                           GLint yoffset, GLsizei width, GLsizei height,
                                           GLenum format, GLenum type, const void* pixels);
// For a cube map, zoffset picks the face and depth counts faces, so the third face alone is
// zoffset 2 with depth 1.
extern void(APIENTRYP glTextureSubImage3D)(GLuint texture, GLint level, GLint xoffset,
                                           GLint yoffset, GLint zoffset, GLsizei width,
                                           GLsizei height, GLsizei depth, GLenum format,
                                           GLenum type, const void* pixels);
extern void(APIENTRYP glCompressedTextureSubImage1D)(GLuint texture, GLint level, GLint xoffset,
                                                     GLsizei width, GLenum format,
                                                     GLsizei imageSize, const void* data);
extern void(APIENTRYP glCompressedTextureSubImage2D)(GLuint texture, GLint level, GLint xoffset,
                                                     GLint yoffset, GLsizei width, GLsizei height,
                                                     GLenum format, GLsizei imageSize,
                                                     const void* data);
extern void(APIENTRYP glCompressedTextureSubImage3D)(GLuint texture, GLint level, GLint xoffset,
                                                     GLint yoffset, GLint zoffset, GLsizei width,
                                                     GLsizei height, GLsizei depth, GLenum format,
                                                     GLsizei imageSize, const void* data);
extern void(APIENTRYP glCopyTextureSubImage1D)(GLuint texture, GLint level, GLint xoffset, GLint x,
                                               GLint y, GLsizei width);
extern void(APIENTRYP glCopyTextureSubImage2D)(GLuint texture, GLint level, GLint xoffset,
                                               GLint yoffset, GLint x, GLint y, GLsizei width,
                                               GLsizei height);
extern void(APIENTRYP glCopyTextureSubImage3D)(GLuint texture, GLint level, GLint xoffset,
                                               GLint yoffset, GLint zoffset, GLint x, GLint y,
                                               GLsizei width, GLsizei height);
extern void(APIENTRYP glTextureParameterf)(GLuint texture, GLenum pname, GLfloat param);
extern void(APIENTRYP glTextureParameterfv)(GLuint texture, GLenum pname, const GLfloat* param);
extern void(APIENTRYP glTextureParameteri)(GLuint texture, GLenum pname, GLint param);
extern void(APIENTRYP glTextureParameterIiv)(GLuint texture, GLenum pname, const GLint* params);
extern void(APIENTRYP glTextureParameterIuiv)(GLuint texture, GLenum pname, const GLuint* params);
extern void(APIENTRYP glTextureParameteriv)(GLuint texture, GLenum pname, const GLint* param);
// Builds the levels below the base from the base level, so call it after that level is filled.
// With immutable storage just the allocated levels are written.
extern void(APIENTRYP glGenerateTextureMipmap)(GLuint texture);
// Takes the plain unit number and leaves the active unit alone. Texture 0 clears all targets of
// the unit.
extern void(APIENTRYP glBindTextureUnit)(GLuint unit, GLuint texture);
// bufSize bounds the write: if the image needs more, the call fails with an error instead of
// running past the destination.
extern void(APIENTRYP glGetTextureImage)(GLuint texture, GLint level, GLenum format, GLenum type,
                                         GLsizei bufSize, void* pixels);
extern void(APIENTRYP glGetCompressedTextureImage)(GLuint texture, GLint level, GLsizei bufSize,
                                                   void* pixels);
extern void(APIENTRYP glGetTextureLevelParameterfv)(GLuint texture, GLint level, GLenum pname,
                                                    GLfloat* params);
extern void(APIENTRYP glGetTextureLevelParameteriv)(GLuint texture, GLint level, GLenum pname,
                                                    GLint* params);
extern void(APIENTRYP glGetTextureParameterfv)(GLuint texture, GLenum pname, GLfloat* params);
extern void(APIENTRYP glGetTextureParameterIiv)(GLuint texture, GLenum pname, GLint* params);
extern void(APIENTRYP glGetTextureParameterIuiv)(GLuint texture, GLenum pname, GLuint* params);
extern void(APIENTRYP glGetTextureParameteriv)(GLuint texture, GLenum pname, GLint* params);
extern void(APIENTRYP glCreateVertexArrays)(GLsizei n, GLuint* arrays);
extern void(APIENTRYP glDisableVertexArrayAttrib)(GLuint vaobj, GLuint index);
extern void(APIENTRYP glEnableVertexArrayAttrib)(GLuint vaobj, GLuint index);
// Sets the index buffer of the named vertex array without binding it. The GL_ELEMENT_ARRAY_BUFFER
// binding seen through glBindBuffer changes if this is the current vertex array.
extern void(APIENTRYP glVertexArrayElementBuffer)(GLuint vaobj, GLuint buffer);
extern void(APIENTRYP glVertexArrayVertexBuffer)(GLuint vaobj, GLuint bindingindex, GLuint buffer,
                                                 GLintptr offset, GLsizei stride);
extern void(APIENTRYP glVertexArrayVertexBuffers)(GLuint vaobj, GLuint first, GLsizei count,
                                                  const GLuint* buffers, const GLintptr* offsets,
                                                  const GLsizei* strides);
// Connects an attribute to a buffer slot. Several attributes can share one slot, so replacing an
// interleaved buffer takes a single glVertexArrayVertexBuffer call.
extern void(APIENTRYP glVertexArrayAttribBinding)(GLuint vaobj, GLuint attribindex,
                                                  GLuint bindingindex);
extern void(APIENTRYP glVertexArrayAttribFormat)(GLuint vaobj, GLuint attribindex, GLint size,
                                                 GLenum type, GLboolean normalized,
                                                 GLuint relativeoffset);
extern void(APIENTRYP glVertexArrayAttribIFormat)(GLuint vaobj, GLuint attribindex, GLint size,
                                                  GLenum type, GLuint relativeoffset);
extern void(APIENTRYP glVertexArrayAttribLFormat)(GLuint vaobj, GLuint attribindex, GLint size,
                                                  GLenum type, GLuint relativeoffset);
extern void(APIENTRYP glVertexArrayBindingDivisor)(GLuint vaobj, GLuint bindingindex,
                                                   GLuint divisor);
extern void(APIENTRYP glGetVertexArrayiv)(GLuint vaobj, GLenum pname, GLint* param);
extern void(APIENTRYP glGetVertexArrayIndexediv)(GLuint vaobj, GLuint index, GLenum pname,
                                                 GLint* param);
extern void(APIENTRYP glGetVertexArrayIndexed64iv)(GLuint vaobj, GLuint index, GLenum pname,
                                                   GLint64* param);
extern void(APIENTRYP glCreateSamplers)(GLsizei n, GLuint* samplers);
extern void(APIENTRYP glCreateProgramPipelines)(GLsizei n, GLuint* pipelines);
extern void(APIENTRYP glCreateQueries)(GLenum target, GLsizei n, GLuint* ids);
extern void(APIENTRYP glGetQueryBufferObjecti64v)(GLuint id, GLuint buffer, GLenum pname,
                                                  GLintptr offset);
extern void(APIENTRYP glGetQueryBufferObjectiv)(GLuint id, GLuint buffer, GLenum pname,
                                                GLintptr offset);
extern void(APIENTRYP glGetQueryBufferObjectui64v)(GLuint id, GLuint buffer, GLenum pname,
                                                   GLintptr offset);
// Stores the result in a buffer at the given byte offset, so the processor need not wait for it.
extern void(APIENTRYP glGetQueryBufferObjectuiv)(GLuint id, GLuint buffer, GLenum pname,
                                                 GLintptr offset);
extern void(APIENTRYP glMemoryBarrierByRegion)(GLbitfield barriers);
// Reads a box out of a level. bufSize guards the destination, and the pack settings shape the rows
// as they do for glReadPixels.
extern void(APIENTRYP glGetTextureSubImage)(GLuint texture, GLint level, GLint xoffset,
                                            GLint yoffset, GLint zoffset, GLsizei width,
                                            GLsizei height, GLsizei depth, GLenum format,
                                            GLenum type, GLsizei bufSize, void* pixels);
extern void(APIENTRYP glGetCompressedTextureSubImage)(GLuint texture, GLint level, GLint xoffset,
                                                      GLint yoffset, GLint zoffset, GLsizei width,
                                                      GLsizei height, GLsizei depth,
                                                      GLsizei bufSize, void* pixels);
// After anything other than GL_NO_ERROR the context's objects are lost, and recovery means
// building a new context. Resets are reported if the context was created to do so.
extern GLenum(APIENTRYP glGetGraphicsResetStatus)(void);
extern void(APIENTRYP glReadnPixels)(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                                     GLenum type, GLsizei bufSize, void* data);
// Allows a shader to sample texels that earlier draws rendered into the same texture. Without it,
// such reads may see old cached values.
extern void(APIENTRYP glTextureBarrier)(void);
extern void(APIENTRYP glGetActiveUniformName)(GLuint program, GLuint uniformIndex, GLsizei bufSize,
                                              GLsizei* length, GLchar* uniformName);
// Sets the indexed slot and the target's generic binding together, so a following glBufferSubData
// on that target writes to this buffer.
extern void(APIENTRYP glBindBufferBase)(GLenum target, GLuint index, GLuint buffer);
// The offset must respect the target's alignment. If GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT is 256, a
// 100-byte block still takes 256 bytes of spacing to the next one.
extern void(APIENTRYP glBindBufferRange)(GLenum target, GLuint index, GLuint buffer,
                                         GLintptr offset, GLsizeiptr size);
extern void(APIENTRYP glGetActiveUniformBlockName)(GLuint program, GLuint uniformBlockIndex,
                                                   GLsizei bufSize, GLsizei* length,
                                                   GLchar* uniformBlockName);
extern void(APIENTRYP glGetActiveUniformBlockiv)(GLuint program, GLuint uniformBlockIndex,
                                                 GLenum pname, GLint* params);
// Writes one integer for each listed uniform. GL_UNIFORM_OFFSET gives the byte position inside its
// block, or -1 for a uniform outside any named block.
extern void(APIENTRYP glGetActiveUniformsiv)(GLuint program, GLsizei uniformCount,
                                             const GLuint* uniformIndices, GLenum pname,
                                             GLint* params);
extern void(APIENTRYP glGetIntegeri_v)(GLenum target, GLuint index, GLint* data);
// Returns GL_INVALID_INDEX for a block the linked program does not use. Test for it before calling
// glUniformBlockBinding, which rejects that value.
extern GLuint(APIENTRYP glGetUniformBlockIndex)(GLuint program, const GLchar* uniformBlockName);
extern void(APIENTRYP glGetUniformIndices)(GLuint program, GLsizei uniformCount,
                                           const GLchar* const* uniformNames,
                                           GLuint* uniformIndices);
// Links a block of the program to a numbered slot; the buffer goes into the same slot with
// glBindBufferBase. Relinking the program undoes the choice.
extern void(APIENTRYP glUniformBlockBinding)(GLuint program, GLuint uniformBlockIndex,
                                             GLuint uniformBlockBinding);
// The sampler's filtering and wrapping replace the texture's own on this unit until sampler 0 is
// bound. A sampler left behind also affects textures bound there later.
extern void(APIENTRYP glBindSampler)(GLuint unit, GLuint sampler);
extern void(APIENTRYP glDeleteSamplers)(GLsizei count, const GLuint* samplers);
extern void(APIENTRYP glGenSamplers)(GLsizei count, GLuint* samplers);
extern void(APIENTRYP glGetSamplerParameterfv)(GLuint sampler, GLenum pname, GLfloat* params);
extern void(APIENTRYP glGetSamplerParameteriv)(GLuint sampler, GLenum pname, GLint* params);
extern GLboolean(APIENTRYP glIsSampler)(GLuint sampler);
extern void(APIENTRYP glSamplerParameterf)(GLuint sampler, GLenum pname, GLfloat param);
extern void(APIENTRYP glSamplerParameterfv)(GLuint sampler, GLenum pname, const GLfloat* param);
extern void(APIENTRYP glSamplerParameteri)(GLuint sampler, GLenum pname, GLint param);
extern void(APIENTRYP glSamplerParameteriv)(GLuint sampler, GLenum pname, const GLint* param);
extern void(APIENTRYP glGetSamplerParameterIiv)(GLuint sampler, GLenum pname, GLint* params);
extern void(APIENTRYP glGetSamplerParameterIuiv)(GLuint sampler, GLenum pname, GLuint* params);
extern void(APIENTRYP glSamplerParameterIiv)(GLuint sampler, GLenum pname, const GLint* param);
extern void(APIENTRYP glSamplerParameterIuiv)(GLuint sampler, GLenum pname, const GLuint* param);
extern void(APIENTRYP glFlushMappedBufferRange)(GLenum target, GLintptr offset, GLsizeiptr length);
// GL_MAP_INVALIDATE_RANGE_BIT discards the old contents and cannot be combined with reading. A
// length of 0 is an error, and failure returns null.
extern void*(APIENTRYP glMapBufferRange)(GLenum target, GLintptr offset, GLsizeiptr length,
                                         GLbitfield access);
// Switches attribute formats, enabled arrays and the index buffer together. A core profile needs a
// vertex array other than 0 for drawing. These objects are not shared between contexts, so each
// context creates its own.
extern void(APIENTRYP glBindVertexArray)(GLuint array);
extern void(APIENTRYP glDeleteVertexArrays)(GLsizei n, const GLuint* arrays);
extern void(APIENTRYP glGenVertexArrays)(GLsizei n, GLuint* arrays);
extern GLboolean(APIENTRYP glIsVertexArray)(GLuint array);
extern void(APIENTRYP glFramebufferTexture1D)(GLenum target, GLenum attachment, GLenum textarget,
                                              GLuint texture, GLint level);
extern void(APIENTRYP glFramebufferTexture3D)(GLenum target, GLenum attachment, GLenum textarget,
                                              GLuint texture, GLint level, GLint zoffset);
// GL_FRAMEBUFFER sets both the draw and the read binding. Framebuffer 0 is the context's own
// drawable. Framebuffer objects, like vertex arrays, are not shared with other contexts.
extern void(APIENTRYP glBindFramebuffer)(GLenum target, GLuint framebuffer);
extern void(APIENTRYP glBindRenderbuffer)(GLenum target, GLuint renderbuffer);
// Anything but GL_FRAMEBUFFER_COMPLETE makes drawing fail with an error. Check after changing
// attachments, as drivers may refuse some format combinations with GL_FRAMEBUFFER_UNSUPPORTED.
extern GLenum(APIENTRYP glCheckFramebufferStatus)(GLenum target);
extern void(APIENTRYP glDeleteFramebuffers)(GLsizei n, const GLuint* framebuffers);
extern void(APIENTRYP glDeleteRenderbuffers)(GLsizei n, const GLuint* renderbuffers);
extern void(APIENTRYP glFramebufferRenderbuffer)(GLenum target, GLenum attachment,
                                                 GLenum renderbuffertarget, GLuint renderbuffer);
// textarget names the face for a cube map. Sampling the same level that is being rendered to gives
// undefined results.
extern void(APIENTRYP glFramebufferTexture2D)(GLenum target, GLenum attachment, GLenum textarget,
                                              GLuint texture, GLint level);
extern void(APIENTRYP glGenFramebuffers)(GLsizei n, GLuint* framebuffers);
extern void(APIENTRYP glGenRenderbuffers)(GLsizei n, GLuint* renderbuffers);
extern void(APIENTRYP glGenerateMipmap)(GLenum target);
extern void(APIENTRYP glGetFramebufferAttachmentParameteriv)(GLenum target, GLenum attachment,
                                                             GLenum pname, GLint* params);
extern void(APIENTRYP glGetRenderbufferParameteriv)(GLenum target, GLenum pname, GLint* params);
extern GLboolean(APIENTRYP glIsFramebuffer)(GLuint framebuffer);
extern GLboolean(APIENTRYP glIsRenderbuffer)(GLuint renderbuffer);
extern void(APIENTRYP glRenderbufferStorage)(GLenum target, GLenum internalformat, GLsizei width,
                                             GLsizei height);
// Multisampled sources are resolved here, which requires equal rectangle sizes. Depth and stencil
// copies accept GL_NEAREST alone, and the scissor box limits what is written.
extern void(APIENTRYP glBlitFramebuffer)(GLint srcX0, GLint srcY0, GLint srcX1, GLint srcY1,
                                         GLint dstX0, GLint dstY0, GLint dstX1, GLint dstY1,
                                         GLbitfield mask, GLenum filter);
extern void(APIENTRYP glFramebufferTextureLayer)(GLenum target, GLenum attachment, GLuint texture,
                                                 GLint level, GLint layer);
// samples is a minimum: the driver may choose more. All attachments of a framebuffer must end up
// with the same sample count, or it is incomplete.
extern void(APIENTRYP glRenderbufferStorageMultisample)(GLenum target, GLsizei samples,
                                                        GLenum internalformat, GLsizei width,
                                                        GLsizei height);
// Query GL_PROGRAM_BINARY_LENGTH first. Store the returned binaryFormat beside the data, since
// glProgramBinary needs it to load the program again.
extern void(APIENTRYP glGetProgramBinary)(GLuint program, GLsizei bufSize, GLsizei* length,
                                          GLenum* binaryFormat, void* binary);
// A driver may reject a binary after an update or on other hardware. Test GL_LINK_STATUS
// afterwards and be ready to compile from source.
extern void(APIENTRYP glProgramBinary)(GLuint program, GLenum binaryFormat, const void* binary,
                                       GLsizei length);
// GL_PROGRAM_BINARY_RETRIEVABLE_HINT and GL_PROGRAM_SEPARABLE must be set before linking to have
// an effect on that link.
extern void(APIENTRYP glProgramParameteri)(GLuint program, GLenum pname, GLint value);
// The timeout is in nanoseconds, so 1000000 waits up to one millisecond and 0 just polls. Pass
// GL_SYNC_FLUSH_COMMANDS_BIT to submit the fence first; without it the wait may run out although
// nothing blocks the GPU.
extern GLenum(APIENTRYP glClientWaitSync)(GLsync sync, GLbitfield flags, GLuint64 timeout);
// A sync that is still being waited on is deleted after the wait ends, and a null sync is ignored.
extern void(APIENTRYP glDeleteSync)(GLsync sync);
// The condition must be GL_SYNC_GPU_COMMANDS_COMPLETE and flags 0. The fence is signalled once the
// commands issued before it are done, so create it after the work it protects.
extern GLsync(APIENTRYP glFenceSync)(GLenum condition, GLbitfield flags);
extern void(APIENTRYP glGetInteger64v)(GLenum pname, GLint64* data);
extern void(APIENTRYP glGetSynciv)(GLsync sync, GLenum pname, GLsizei count, GLsizei* length,
                                   GLint* values);
extern GLboolean(APIENTRYP glIsSync)(GLsync sync);
// Makes the GPU wait, not the calling thread. flags must be 0 and timeout GL_TIMEOUT_IGNORED.
extern void(APIENTRYP glWaitSync)(GLsync sync, GLbitfield flags, GLuint64 timeout);
// Has no pixel argument, since multisample textures cannot be uploaded to; they are filled by
// rendering. They also have a single level and no filtering.
extern void(APIENTRYP glTexImage2DMultisample)(GLenum target, GLsizei samples,
                                               GLenum internalformat, GLsizei width, GLsizei height,
                                               GLboolean fixedsamplelocations);
extern void(APIENTRYP glTexImage3DMultisample)(GLenum target, GLsizei samples,
                                               GLenum internalformat, GLsizei width, GLsizei height,
                                               GLsizei depth, GLboolean fixedsamplelocations);
extern void(APIENTRYP glGetMultisamplefv)(GLenum pname, GLuint index, GLfloat* val);
// Each mask word covers 32 samples, so word 0 suffices for up to 32. GL_SAMPLE_MASK must be
// enabled.
extern void(APIENTRYP glSampleMaski)(GLuint maskNumber, GLbitfield mask);
// Single-precision counterpart of glClearDepth. OpenGL ES has the f forms of the depth calls and
// not the double ones, so code for both kinds of context can use these.
extern void(APIENTRYP glClearDepthf)(GLfloat d);
extern void(APIENTRYP glDepthRangef)(GLfloat n, GLfloat f);
extern void(APIENTRYP glGetShaderPrecisionFormat)(GLenum shadertype, GLenum precisiontype,
                                                  GLint* range, GLint* precision);
extern void(APIENTRYP glReleaseShaderCompiler)(void);
extern void(APIENTRYP glShaderBinary)(GLsizei count, const GLuint* shaders, GLenum binaryFormat,
                                      const void* binary, GLsizei length);
// Affects the NV restart state alone, which is enabled as the client state
// GL_PRIMITIVE_RESTART_NV.
extern void(APIENTRYP glPrimitiveRestartIndexNV)(GLuint index);
extern void(APIENTRYP glPrimitiveRestartNV)(void);
// Two outputs can share colour number 0 with index 0 and 1, giving blending a second source
// colour. The binding applies from the next link.
extern void(APIENTRYP glBindFragDataLocationIndexed)(GLuint program, GLuint colorNumber,
                                                     GLuint index, const GLchar* name);
extern GLint(APIENTRYP glGetFragDataIndex)(GLuint program, const GLchar* name);
// Reads two doubles per viewport, near then far, so a count of 3 takes six. The plain glDepthRange
// sets all viewports.
extern void(APIENTRYP glDepthRangeArrayv)(GLuint first, GLsizei count, const GLdouble* v);
extern void(APIENTRYP glDepthRangeIndexed)(GLuint index, GLdouble n, GLdouble f);
extern void(APIENTRYP glGetDoublei_v)(GLenum target, GLuint index, GLdouble* data);
extern void(APIENTRYP glGetFloati_v)(GLenum target, GLuint index, GLfloat* data);
// Reads four integers per box: left, bottom, width, height. Setting boxes for viewports 2 and 3
// means first 2, count 2 and eight integers.
extern void(APIENTRYP glScissorArrayv)(GLuint first, GLsizei count, const GLint* v);
extern void(APIENTRYP glScissorIndexed)(GLuint index, GLint left, GLint bottom, GLsizei width,
                                        GLsizei height);
extern void(APIENTRYP glScissorIndexedv)(GLuint index, const GLint* v);
// Takes four floats per viewport, so fractional positions are possible, unlike with glViewport. A
// geometry shader commonly selects one by writing gl_ViewportIndex.
extern void(APIENTRYP glViewportArrayv)(GLuint first, GLsizei count, const GLfloat* v);
extern void(APIENTRYP glViewportIndexedf)(GLuint index, GLfloat x, GLfloat y, GLfloat w, GLfloat h);
extern void(APIENTRYP glViewportIndexedfv)(GLuint index, const GLfloat* v);
extern void(APIENTRYP glDrawElementsBaseVertex)(GLenum mode, GLsizei count, GLenum type,
                                                const void* indices, GLint basevertex);
extern void(APIENTRYP glDrawElementsInstancedBaseVertex)(GLenum mode, GLsizei count, GLenum type,
                                                         const void* indices, GLsizei instancecount,
                                                         GLint basevertex);
// start and end describe the indices before basevertex is added.
extern void(APIENTRYP glDrawRangeElementsBaseVertex)(GLenum mode, GLuint start, GLuint end,
                                                     GLsizei count, GLenum type,
                                                     const void* indices, GLint basevertex);
// Each draw has its own count, index position and base vertex, so the three arrays hold drawcount
// entries each.
extern void(APIENTRYP glMultiDrawElementsBaseVertex)(GLenum mode, const GLsizei* count, GLenum type,
                                                     const void* const* indices, GLsizei drawcount,
                                                     const GLint* basevertex);
// Sets the smallest share of samples shaded separately, once GL_SAMPLE_SHADING is enabled. With 8
// samples, 0.5 asks for at least 4 shader runs per pixel.
extern void(APIENTRYP glMinSampleShading)(GLfloat value);
// Uses the callback type of the ARB extension. Messages are generated mainly in debug contexts; a
// context created without that flag may stay silent.
extern void(APIENTRYP glDebugMessageCallbackARB)(GLDEBUGPROCARB callback, const void* userParam);
extern void(APIENTRYP glDebugMessageControlARB)(GLenum source, GLenum type, GLenum severity,
                                                GLsizei count, const GLuint* ids,
                                                GLboolean enabled);
extern void(APIENTRYP glDebugMessageInsertARB)(GLenum source, GLenum type, GLuint id,
                                               GLenum severity, GLsizei length, const GLchar* buf);
// The arrays hold up to count entries and any of them may be null if not wanted. With a null
// messageLog, bufSize is ignored and messages are still removed.
extern GLuint(APIENTRYP glGetDebugMessageLogARB)(GLuint count, GLsizei bufSize, GLenum* sources,
                                                 GLenum* types, GLuint* ids, GLenum* severities,
                                                 GLsizei* lengths, GLchar* messageLog);
// This older interface has its own begin and end calls and a single kind of query. Its names
// should not be mixed with those of glGenQueries.
extern void(APIENTRYP glGenOcclusionQueriesNV)(GLsizei n, GLuint* ids);
extern void(APIENTRYP glDeleteOcclusionQueriesNV)(GLsizei n, const GLuint* ids);
extern GLboolean(APIENTRYP glIsOcclusionQueryNV)(GLuint id);
extern void(APIENTRYP glBeginOcclusionQueryNV)(GLuint id);
extern void(APIENTRYP glEndOcclusionQueryNV)(void);
// Asking for GL_PIXEL_COUNT_NV waits for the result; GL_PIXEL_COUNT_AVAILABLE_NV tells whether it
// is ready.
extern void(APIENTRYP glGetOcclusionQueryivNV)(GLuint id, GLenum pname, GLint* params);
extern void(APIENTRYP glGetOcclusionQueryuivNV)(GLuint id, GLenum pname, GLuint* params);
// Unlike glDepthRange, the values are not clamped to 0..1, which is useful with floating-point
// depth buffers.
extern void(APIENTRYP glDepthRangedNV)(GLdouble zNear, GLdouble zFar);
extern void(APIENTRYP glClearDepthdNV)(GLdouble depth);
// Discards a fragment when the depth already stored at its pixel lies outside zmin..zmax; the
// fragment's own depth plays no part. zmin must not exceed zmax.
extern void(APIENTRYP glDepthBoundsdNV)(GLdouble zmin, GLdouble zmax);
