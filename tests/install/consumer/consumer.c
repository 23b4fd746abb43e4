/* Links against the installed library and makes a call through it. */
#include <Kelvio.h>

#include <string.h>

int main(void)
{
    return strcmp(kelGetErrorCodeString(KEL_ERROR_INVALID_IMAGE), "KEL_ERROR_INVALID_IMAGE") == 0 ? 0 : 1;
}
