// An empty program that links one layer whole: any symbol the layer takes from a layer
// above it is then left undefined and the link fails.
int main() { return 0; }
