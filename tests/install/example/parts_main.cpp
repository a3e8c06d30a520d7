// A program whose parts, in shared libraries of their own, use the toolbox:
// each part must work, and the program must end cleanly (exit status 0, no
// abort while the libraries' static objects and the toolbox are torn down).
#include <cstddef>
#include <cstdio>

extern "C" int part_one(char* crawl, size_t size);
#ifdef HAS_PART_TWO
extern "C" int part_two(char* crawl, size_t size);
#endif

int main()
{
    char crawl[4096];
    int result = part_one(crawl, sizeof(crawl));
#ifdef HAS_PART_TWO
    if (result == 0)
        result = part_two(crawl, sizeof(crawl));
#endif
    if (result != 0)
        std::fprintf(stderr, "a part failed (%d); its stack crawl:\n%s", result, crawl);
    return result;
}
