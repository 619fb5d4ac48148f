/* Runs a routine of the program's at exit, from the destructor of the
 * module that declares it: after the destructors of the libraries loaded
 * before that module. */
#ifndef KTBASE_TESTS_LAST_WORDS_H
#define KTBASE_TESTS_LAST_WORDS_H

#ifdef __cplusplus
extern "C" {
#endif

void SayAtTheVeryEnd(void (*words)(void));

#ifdef __cplusplus
}
#endif

#endif /* KTBASE_TESTS_LAST_WORDS_H */
